// Names for the numbered messages the code shows.
//
// The numbers are fixed: language modules and override files are keyed by
// them (message N is string 10000 + N), so a name never changes its number and
// a number is never reused for another text. The texts themselves live in
// config/data/messages.txt; each name reads like its English text.
#pragma once

namespace rtv {

// Every message name with its number, for the enum below and for the check
// that each name has a text in the program's own table.
#define RTV_MESSAGES(X)                                                        \
    /* Main window: navigation, command bar, columns, panes */                 \
    X(MsgDrives, 1)                                                            \
    X(MsgFileTypes, 2)                                                         \
    X(MsgFolders, 3)                                                           \
    X(MsgVersionLabel, 6)                                                      \
    X(MsgFilterOn, 7)                                                          \
    X(MsgMyComputer, 10)                                                       \
    X(MsgStartScan, 12)                                                        \
    X(MsgStopScan, 13)                                                         \
    X(MsgRecoverFile, 14)                                                      \
    X(MsgStopRecovery, 15)                                                     \
    X(MsgStepNumber, 16)                                                       \
    X(MsgFilterButton, 18)                                                     \
    X(MsgUpdateButton, 19)                                                     \
    X(MsgStatusPane, 21)                                                       \
    X(MsgPreviewPane, 22)                                                      \
    X(MsgRecoverSelectedTo, 23)                                                \
    X(MsgOpenFolder, 24)                                                       \
    X(MsgColumnFilename, 27)                                                   \
    X(MsgColumnPath, 28)                                                       \
    X(MsgColumnStatus, 29)                                                     \
    X(MsgColumnSize, 30)                                                       \
    X(MsgColumnCreated, 31)                                                    \
    X(MsgColumnModified, 32)                                                   \
    X(MsgStopButton, 33)                                                       \
    X(MsgBuildingList, 34)                                                     \
    X(MsgScanComplete, 35)                                                     \
    X(MsgRestoreSelected, 36)                                                  \
    X(MsgAdminMode, 61)                                                        \
    X(MsgProgressPane, 138)                                                    \
    X(MsgSlogan, 145)                                                          \
    X(MsgVersionNumber, 146)                                                   \
    X(MsgAboutButton, 168)                                                     \
    X(MsgHelpButton, 88)                                                       \
    X(MsgSettingsButton, 745)                                                  \
    X(MsgCleanDriveButton, 785)                                                \
    X(MsgTotalFileSize, 91)                                                    \
    /* Menus */                                                                \
    X(MsgSelectAllDrives, 78)                                                  \
    X(MsgUnselectAllDrives, 79)                                                \
    X(MsgReverseDriveSelection, 80)                                            \
    X(MsgUndeleteSelected, 81)                                                 \
    X(MsgSelectAllFiles, 83)                                                   \
    X(MsgUnselectAllFiles, 84)                                                 \
    X(MsgReverseFileSelection, 85)                                             \
    /* Scan and recovery status lines */                                       \
    X(MsgScanStart, 38)                                                        \
    X(MsgProcessInterrupted, 39)                                               \
    X(MsgScanEnd, 40)                                                          \
    X(MsgDriveIoError, 41)                                                     \
    X(MsgStartedAt, 42)                                                        \
    X(MsgNoDrivesToScan, 51)                                                   \
    X(MsgUndeleteStart, 52)                                                    \
    X(MsgUndeleteInterrupted, 53)                                              \
    X(MsgUndeleteEnd, 54)                                                      \
    X(MsgErrorWith, 72)                                                        \
    X(MsgInterruptedWith, 73)                                                  \
    X(MsgRestoredSuccessfully, 74)                                             \
    X(MsgDriveConnected, 123)                                                  \
    X(MsgDriveRemoved, 124)                                                    \
    X(MsgNewDeviceTitle, 133)                                                  \
    X(MsgNewDeviceRescan, 134)                                                 \
    X(MsgPossibleDataLoss, 135)                                                \
    X(MsgUnsupportedFileSystem, 166)                                           \
    X(MsgWriteFailedDiskFull, 167)                                             \
    X(MsgNotNtfsDrive, 108)                                                    \
    X(MsgUsingDeepScan, 715)                                                   \
    X(MsgUsingRawScan, 716)                                                    \
    X(MsgCannotLoadMft, 720)                                                   \
    X(MsgReadErrorWrite, 721)                                                  \
    X(MsgCannotRestoreEncrypted, 722)                                          \
    X(MsgOptimizing, 723)                                                      \
    X(MsgBuildingVirtualFs, 724)                                               \
    X(MsgTotalScanTime, 725)                                                   \
    X(MsgEfsWorkspaceMissing, 726)                                             \
    X(MsgDiskOpenError, 736)                                                   \
    X(MsgFileRecordNotFound, 737)                                              \
    X(MsgFileDataNotFound, 738)                                                \
    X(MsgFileRecordBroken, 739)                                                \
    X(MsgCompressedCorrupt, 740)                                               \
    X(MsgNoDecompressor, 741)                                                  \
    X(MsgCompressionUnsupported, 742)                                          \
    X(MsgAnalyzingFatTables, 743)                                              \
    X(MsgSurfaceScan, 744)                                                     \
    X(MsgAnalyzing, 767)                                                       \
    X(MsgSelectFilesToRecover, 783)                                            \
    /* File status column */                                                   \
    X(MsgStatusError, 43)                                                      \
    X(MsgStatusCompressed, 44)                                                 \
    X(MsgStatusEncrypted, 45)                                                  \
    X(MsgStatusOverwritten, 46)                                                \
    X(MsgStatusFair, 48)                                                       \
    X(MsgStatusGood, 49)                                                       \
    X(MsgStatusUnknown, 713)                                                   \
    X(MsgContentFragmented, 850)                                               \
    X(MsgContentReassembled, 851)                                              \
    /* Filter dialog */                                                        \
    X(MsgFilterTitle, 62)                                                      \
    X(MsgFilterName, 63)                                                       \
    X(MsgFilterWhenModified, 64)                                               \
    X(MsgFilterFrom, 65)                                                       \
    X(MsgFilterTo, 66)                                                         \
    X(MsgFilterModifiedDate, 67)                                               \
    X(MsgFilterCreatedDate, 68)                                                \
    X(MsgFilterWhatSize, 69)                                                   \
    X(MsgFilterAtLeast, 70)                                                    \
    X(MsgFilterAtMost, 71)                                                     \
    X(MsgSetFilter, 86)                                                        \
    X(MsgCancel, 87)                                                           \
    X(MsgHideOverwritten, 114)                                                 \
    X(MsgHideTemporary, 115)                                                   \
    X(MsgClearFilter, 148)                                                     \
    /* Preview */                                                              \
    X(MsgGeneratingPreview, 125)                                               \
    X(MsgPreviewEmptyFile, 126)                                                \
    X(MsgPreviewTooLarge, 127)                                                 \
    X(MsgPreviewReadError, 128)                                                \
    X(MsgPreviewCorrupt, 129)                                                  \
    X(MsgNoPreviewer, 130)                                                     \
    X(MsgDetectedFormat, 160)                                                  \
    X(MsgImageDimensions, 161)                                                 \
    X(MsgCorruptedImage, 162)                                                  \
    X(MsgDescription, 163)                                                     \
    X(MsgDate, 164)                                                            \
    X(MsgCamera, 165)                                                          \
    /* Settings dialog */                                                      \
    X(MsgKeepFolderStructure, 90)                                              \
    X(MsgEnableFatOptimization, 700)                                           \
    X(MsgCheckFileType, 705)                                                   \
    X(MsgSettings, 706)                                                        \
    X(MsgEnableDeepScan, 707)                                                  \
    X(MsgDeepScanTitle, 708)                                                   \
    X(MsgDeepScanExplained, 709)                                               \
    X(MsgIgnoreFileSystem, 714)                                                \
    X(MsgDetectZeroSized, 719)                                                 \
    X(MsgDeepScanTuning, 727)                                                  \
    X(MsgQuality, 728)                                                         \
    X(MsgSpeed, 729)                                                           \
    X(MsgEnableEfsRestore, 731)                                                \
    X(MsgEfsWorkspaceDrive, 732)                                               \
    X(MsgSendBugReports, 746)                                                  \
    X(MsgHelpUsImprove, 747)                                                   \
    X(MsgRestoreTimestamps, 753)                                               \
    X(MsgDetectExisting, 754)                                                  \
    X(MsgCheckForUpdates, 756)                                                 \
    X(MsgDetectExistingExplained, 758)                                         \
    X(MsgSmartScanTitle, 759)                                                  \
    X(MsgSmartScanExplained, 760)                                              \
    X(MsgDisableExitPopup, 771)                                                \
    X(MsgWizardAtStartup, 773)                                                 \
    X(MsgDetectExistingSlow, 784)                                              \
    /* FAT copy question */                                                    \
    X(MsgFatInconsistent, 701)                                                 \
    X(MsgFatPrimary, 702)                                                      \
    X(MsgFatSecondary, 703)                                                    \
    X(MsgDontAskAgain, 704)                                                    \
    /* Scan wizard and the not-found hints */                                  \
    X(MsgNotFoundQuestion, 733)                                                \
    X(MsgHintEnableDeepScan, 734)                                              \
    X(MsgHintTuneDeepScan, 735)                                                \
    X(MsgHintEnableSmartScanToo, 765)                                          \
    X(MsgHintEnableSmartScan, 766)                                             \
    X(MsgHintSmartOrDeep, 768)                                                 \
    X(MsgHintCheckFilter, 769)                                                 \
    X(MsgContinueClosing, 772)                                                 \
    X(MsgSmartScanName, 774)                                                   \
    X(MsgSmartScanDescription, 775)                                            \
    X(MsgDefaultScanName, 776)                                                 \
    X(MsgDefaultScanDescription, 777)                                          \
    X(MsgRawScanName, 778)                                                     \
    X(MsgRawScanDescription, 779)                                              \
    X(MsgDeepScanName, 780)                                                    \
    X(MsgDeepScanDescription, 781)                                             \
    /* Bug reports */                                                          \
    X(MsgReportSavedTo, 748)                                                   \
    X(MsgReportSendFailed, 749)                                                \
    X(MsgReportSent, 750)                                                      \
    X(MsgPleaseWait, 751)                                                      \
    X(MsgSendingReport, 752)                                                   \
    /* Clean Drive */                                                          \
    X(MsgStartCleaning, 786)                                                   \
    X(MsgStopCleaning, 787)                                                    \
    X(MsgSystemDriveRefused, 788)                                              \
    /* Why a file got its rating */                                            \
    X(MsgColumnReason, 900)                                                    \
    X(MsgReasonClustersFree, 901)                                              \
    X(MsgReasonClustersTakenBy, 902)                                           \
    X(MsgReasonClustersInUse, 903)                                             \
    X(MsgReasonContentCheck, 904)                                              \
    X(MsgReasonFragmented, 905)

// Each name's value comes only from the number beside it in RTV_MESSAGES, not from its place in
// the list. The list is grouped by screen, so, for example, MsgHelpButton = 88 follows
// MsgAboutButton = 168. A name given twice would not compile, since it would declare the same
// enumerator twice.
enum Msg : int {
// Every X(name, number) entry becomes "name = number,". X(MsgDrives, 1) becomes MsgDrives = 1,
// whose text is string 10001 by the 10000 + N rule. X(MsgColumnReason, 900) maps to string 10900.
// The trailing comma after the last entry is allowed in an enum.
#define RTV_MESSAGE_ENUM(name, number) name = number,
    // Adding a message means adding one X entry with a number not yet in the list, plus its text
    // in the messages table. Because the same list drives the check that each name has a text, a
    // name without a text there is caught by that check, not by this enum.
    RTV_MESSAGES(RTV_MESSAGE_ENUM)
#undef RTV_MESSAGE_ENUM
};

// String identifiers of the product constants (below 10000, read with
// LoadStringRes).
enum StringId : int {
    // These ids stay below 10000, the base that message numbers are added to. So a product string
    // never shares a key with a message's string (message 1 is 10001). They are passed to
    // LoadStringRes as the numbers written here.
    StrSiteAddress = 1400,
    StrBuildVariant = 1401,
    StrProductKeyName = 1402,
    StrProductName = 1403,
    // The values run 1400 to 1403 and then 1405. Each is read only as written, so the gap does not
    // shift any id.
    StrWizardMode = 1405,
};

// Data resources (LoadResData).
enum ResourceId : int {
    // A data-resource id, read through LoadResData rather than as a string. It has its own enum,
    // so it does not mix with Msg or StringId values.
    ResFileTypeTable = 150,
};

} // namespace rtv

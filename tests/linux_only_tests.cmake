# Tests the Windows build leaves out when it runs under wine, per test
# program, each with why: they test a Linux service the Windows build does
# not have, or their helpers run Unix tools (xz, zstd, python3, unzip, tar,
# md5sum, truncate) that a Windows program cannot start. Everything else runs.

# Layers and files of services the Windows build does not have yet: Clean
# Drive (mounts, mkfs, loop devices), the network layer (Debian has no
# libcurl or libsodium for mingw), packaging, udev device notifications.
# The window's tests of the first two go with them (tests/CMakeLists.txt).
set(RETROVO_LINUX_ONLY_LAYERS clean net packaging)
set(RETROVO_LINUX_ONLY_FILES
  cli/test_cli_wipe.cpp
  platform/test_fuse_drivers.cpp  # the Linux process table
  cli/test_cli_wipe_free.cpp
  cli/test_cli_update.cpp
  cli/test_cli_scan_recover.cpp  # runs the program through sh with sha256sum, timeout, mkfifo and mount
  cli/test_cli_real_disks.cpp  # sh with xz, sha256sum and tsk_recover
  cli/test_cli_smart.cpp  # sh with xz
  cli/test_cli_fat_copy.cpp  # sh quoting and redirections
  cli/test_cli_deleted_state.cpp  # sh with xz
  cli/test_cli_saved_scans.cpp  # sh with xz, zstd and sha256sum
  cli/test_cli_failing_disks.cpp  # FUSE (faultfs), sh with xz, dd and timeout
  common/test_device_notifications.cpp
  image/test_containers.cpp  # ewfacquire, qemu-img, split and python3
  cli/test_cli_containers.cpp  # ewfacquire, qemu-img, split and python3
)

set(RETROVO_LINUX_ONLY_common
  FakeSystem.*  # a made-up /sys/block tree: the Linux disk listing
)
set(RETROVO_LINUX_ONLY_cli
  CliDrives.JsonStaysValidForNamesWithQuotesControlsAndBrokenUtf8  # such names are not allowed on Windows
  SampleImage.TimesCarryTheOffsetOfTheZoneTheyAreShownIn  # TZ names no zone for a Windows program
)
set(RETROVO_LINUX_ONLY_config
  SettingsTest.*  # the settings file of Linux; RegistrySettings tests the registry
  UtcToLocalTest.FollowsTheRulesOfEachDate  # POSIX TZ rules
)
set(RETROVO_LINUX_ONLY_fat
  DfttFat.*  # unzip and python3
)
set(RETROVO_LINUX_ONLY_ntfs
  NtfsKnownAnswerImage.*  # unzip, python3 and md5sum
)

set(RETROVO_LINUX_ONLY_exfat
  Fixtures/ExfatImage.DeletedFilesAgreeWithTskRecover/*  # tsk_recover
)
set(RETROVO_LINUX_ONLY_ui
  MainWindowTest.LoopDeviceArrivesAndLeavesThroughTheSystem  # losetup
  MainWindowTest.DeepScanTellsDeletedFromPresentFiles  # sh with xz
  MainWindowTest.AnOverwrittenFileIsWrittenButNotCalledRestored  # xz
  MainWindowTest.AReadOnlyDestinationNamesEachFileAndKeepsItsTick  # mount
)
set(RETROVO_LINUX_ONLY_deepscan
  Images/DeepExfatReformat.AtLeastWhatTskRecoverBringsBack/*  # tsk_recover
)

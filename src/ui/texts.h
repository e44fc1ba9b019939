// Texts of the message table as Qt strings.
#pragma once

#include "config/messages.h"

#include <QString>

namespace rtv::ui {

inline QString msg(int n) { return QString::fromStdString(LoadMessage(n)); }
inline QString msg(int n, const QString& arg) { return QString::fromStdString(LoadMessage(n, arg.toStdString())); }
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Asked before a destination folder that does not exist is made.
inline const char* const CreateFolderQuestion =
    "The path specified does not exist. Do you want to create the directory structure automatically?";

// Asked once, at the first start; the answer sets both settings.
inline const char* const NetworkQuestion =
    "May the program check for a new version once a week, and offer to send a bug report after a crash?\n\n"
    "Nothing is sent without this. You can change both later under Settings.";

// Said when Start Scan is pressed with no drive ticked.
inline const char* const NoDriveTickedText = "No drive is ticked: tick the drives to scan in the drive list.";

} // namespace rtv::ui

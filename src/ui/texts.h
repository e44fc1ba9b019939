// Texts of the message table as Qt strings.
#pragma once

#include "config/messages.h"

#include <QString>

namespace rtv::ui {

inline QString msg(int n) { return QString::fromStdString(LoadMessage(n)); }
inline QString msg(int n, const QString& arg) { return QString::fromStdString(LoadMessage(n, arg.toStdString())); }
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

} // namespace rtv::ui

// Numbered messages and data resources.
//
// Every user-visible text of the program's own code is a numbered message:
// message N is string N + 10000. A text comes, in this order, from the
// override file given with the RS switch, from the language module found next
// to the program, or from the program's own table (config/data/messages.txt).
// Texts are UTF-8.
#pragma once

#include "config/message_ids.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// Message N (N >= 0: string 10000 + N; N < 0: string -N), with every "%0"
// replaced by ProductName and then every "%s" by `arg`. Empty when no source
// has the text.
std::string LoadMessage(int n);
std::string LoadMessage(int n, std::string_view arg);

// String `id`: the first non-empty text of the override file, the language
// module and the program's own table; `defaultValue` when all are empty.
std::string LoadStringRes(int id, std::string_view defaultValue = {});

// Data resource (RCDATA) `name`: from the override file when it holds it,
// else the program's own; empty when absent (names in config/message_ids.h).
std::vector<uint8_t> LoadResData(int name);

// The program's own string table alone (no override, no module).
std::string ownString(int id);

// ---- Start-up: the language module and the override file ----

// A language module is a shared library that exports
//   extern "C" int32_t GetMessage(int32_t id, char* buffer, int32_t size);
// It writes the zero-ended UTF-8 text of string `id` into `buffer` (at most
// `size` bytes with the zero) and returns the length the whole text needs
// (without the zero); 0 or an empty text when it has none. A text longer than
// the first buffer of 1,024 is asked for again with a buffer of length + 1.
//
// Looks in `folder` (default: the program's folder) for shared libraries
// named `prefix`*`suffix` (default retrovo*.so) that export GetMessage; the
// first that does is kept for the rest of the run, the others are unloaded.
// Returns the kept module's path, empty when none. Replaces a module kept
// before.
std::string findLanguageModule(const std::string& folder = {},
                               const std::string& prefix = "retrovo");
// Unloads the language module (tests; the end of the run does it anyway).
void unloadLanguageModule();

// Installs `path` as the override file; false (and no override) when it
// cannot be opened. An empty path removes the override.
bool installOverrideFile(const std::string& path);
// The installed override file, empty when none.
std::string overrideFile();

} // namespace rtv

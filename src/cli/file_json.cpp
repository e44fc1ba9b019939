#include "cli/file_json.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "scan/engine_table.h"
#include "scan/result_list.h"

namespace rtv::cli {

namespace {

template <class Json>
std::string dumpLine(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json timeOrNull(double localDateTime) {
    const std::string text = isoDateText(localDateTime);
    if (text.empty()) return nullptr;
    return text;
}

// Text as it reads after a trip through a JSON line.
std::string asPrinted(const std::string& text) { return nlohmann::json::parse(dumpLine(nlohmann::json(text))); }

} // namespace

std::string jsonLine(const nlohmann::ordered_json& value) { return dumpLine(value); }
std::string jsonLine(const nlohmann::json& value) { return dumpLine(value); }

nlohmann::ordered_json fileJson(const FileInfo& f, FileLocator& locator) {
    nlohmann::ordered_json o;
    o["drive"] = f.DriveIndex;
    o["drive_name"] = f.DriveIndex < DriveList.size() ? driveDisplayName(DriveList[f.DriveIndex]) : std::string();
    o["engine"] = engineKindName(f.EngineKind);
    o["engine_kind"] = f.EngineKind;
    o["record"] = f.RecordNo;
    o["path"] = volumeFilePath(f.FolderPath.view(), f.FileName.view());
    o["folder"] = displayFolderPath(f.FolderPath.view());
    o["name"] = std::string(f.FileName.view());
    o["size"] = f.FileSize;
    if (const auto at = locator.diskOffset(f))
        o["offset"] = *at;
    else
        o["offset"] = nullptr;
    o["status"] = f.Status;
    o["status_text"] = statusText(f.Status);
    o["created"] = timeOrNull(f.Created);
    o["modified"] = timeOrNull(f.Modified);
    o["deleted"] = f.Exists == 0;
    return o;
}

std::optional<FileKey> fileKeyOf(const nlohmann::json& j, std::string& why) {
    if (!j.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    auto integer = [&](const char* name, auto& out) {
        const auto it = j.find(name);
        if (it == j.end() || !it->is_number_integer()) {
            why = std::string("no whole number \"") + name + "\"";
            return false;
        }
        out = it->template get<std::decay_t<decltype(out)>>();
        return true;
    };
    FileKey k;
    if (!integer("drive", k.drive) || !integer("record", k.record) || !integer("size", k.size)) return std::nullopt;
    if (!integer("engine_kind", k.engineKind)) return std::nullopt;
    const auto path = j.find("path");
    if (path == j.end() || !path->is_string()) {
        why = "no text \"path\"";
        return std::nullopt;
    }
    k.path = path->get<std::string>();
    if (const auto name = j.find("drive_name"); name != j.end() && name->is_string())
        k.driveName = name->get<std::string>();
    if (const auto at = j.find("offset"); at != j.end() && !at->is_null()) {
        if (!at->is_number_integer()) {
            why = "\"offset\" is not a whole number";
            return std::nullopt;
        }
        k.offset = at->get<int64_t>();
    }
    return k;
}

FileKey fileKeyOf(const FileInfo& f, FileLocator& locator) {
    FileKey k;
    k.drive = f.DriveIndex;
    k.engineKind = f.EngineKind;
    k.record = f.RecordNo;
    k.path = asPrinted(volumeFilePath(f.FolderPath.view(), f.FileName.view()));
    k.size = f.FileSize;
    k.offset = locator.diskOffset(f);
    return k;
}

} // namespace rtv::cli

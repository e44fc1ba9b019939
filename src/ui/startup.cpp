/*
 * Loads resource 150 and hands its bytes, viewed as text, to the file-type table builder.
 */
#include "ui/startup.h"

#include "config/messages.h"
#include "scan/categorization.h"

#include <string_view>

namespace rtv::ui {

bool loadFileTypeTables() {
    std::vector<uint8_t> xml = LoadResData(150);
    return buildFileTypeTablesFrom(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()));
}

} // namespace rtv::ui

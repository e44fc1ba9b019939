#include "config/messages.h"
#include "scan/result_list.h"

namespace rtv {

std::string statusText(int8_t status) {
    if (status == 100) return "Excellent";
    if (status >= 71 && status <= 99) return LoadMessage(49);
    if (status >= 31 && status <= 70) return LoadMessage(48);
    if (status >= 1 && status <= 30) return "Poor";
    switch (status) {
    case StatusOverwritten: return LoadMessage(46);
    case StatusError: return LoadMessage(43);
    case StatusCompressed: return LoadMessage(44);
    case StatusEncrypted: return LoadMessage(45);
    default: return LoadMessage(713);
    }
}

} // namespace rtv

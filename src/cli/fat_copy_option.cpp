// --fat-copy 1|2 of the scanning commands, and the terminal question when the
// two table copies of a FAT volume disagree and the user did not decide.
#include "cli/commands.h"
#include "fat/fat_copy_question.h"
#include "platform/system.h"

#include <iostream>

namespace rtv::cli {

bool takeFatCopyOption(Args& args, std::string& error) {
    int copy = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--fat-copy") continue;
        if (i + 1 >= args.size() || (args[i + 1] != "1" && args[i + 1] != "2")) {
            error = "--fat-copy takes 1 (first table copy) or 2 (second copy)";
            return false;
        }
        copy = args[i + 1][0] - '0';
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    if (copy)
        setFatCopyQuestion(fixedFatCopyAnswer(copy));
    else if (platform::isTerminal(0))
        setFatCopyQuestion(terminalFatCopyQuestion(std::cin, std::cerr));
    else
        setFatCopyQuestion(nullptr); // the dialog's defaults
    return true;
}

} // namespace rtv::cli

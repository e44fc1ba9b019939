/*
 * Builds FatCopyQuestion callbacks. The terminal one prints the dialog's texts with the bold tags
 * stripped, then reads one line for the copy and one for "don't ask again". The fixed one answers
 * the same way every time without reading anything.
 */
#include "fat/fat_copy_question.h"

#include "config/messages.h"

#include <istream>
#include <ostream>
#include <string>

namespace rtv {

namespace {
// The dialog's texts carry HTML emphasis; a terminal shows the words.
std::string plain(std::string s) {
    // The search repeats until no copy of the tag is left.
    for (const char* tag : {"<B>", "</B>", "<b>", "</b>"})
        for (size_t p; (p = s.find(tag)) != std::string::npos;) s.erase(p, std::char_traits<char>::length(tag));
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    return s;
}
} // namespace

FatCopyQuestion terminalFatCopyQuestion(std::istream& in, std::ostream& out) {
    return [&in, &out](uint32_t, uint32_t, const std::string& info) {
        FatCopyAnswer answer;
        out << plain(LoadMessage(MsgFatInconsistent)) << "\n" << info << "\n"
            << "  1: " << LoadMessage(MsgFatPrimary) << "\n"
            << "  2: " << LoadMessage(MsgFatSecondary) << " [default]\n"
            << "Copy [1/2]: " << std::flush;
        std::string line;
        // At end of input, the answer is returned as it was constructed.
        if (!std::getline(in, line)) return answer;
        // Any answer but "1" picks the second copy, including an empty line, "2" or "x".
        answer.UseSecondary = trimmed(line) != "1";
        out << LoadMessage(MsgDontAskAgain) << " [Y/n]: " << std::flush;
        if (!std::getline(in, line)) return answer;
        line = trimmed(line);
        // Only "n", "N" or "no" turns the flag off.
        answer.DontAskAgain = !(line == "n" || line == "N" || line == "no");
        return answer;
    };
}

FatCopyQuestion fixedFatCopyAnswer(int copy) {
    // Any value other than 1, such as 3, picks the second copy.
    return [copy](uint32_t, uint32_t, const std::string&) { return FatCopyAnswer{copy != 1, true}; };
}

} // namespace rtv

// The recovery report's cells: CSV quoting that a spreadsheet cannot run,
// HTML that a browser shows as text.
#include "scan/recovery_report.h"

#include <gtest/gtest.h>

namespace rtv {
namespace {

TEST(RecoveryReport, CsvFieldsAreQuotedAndNeverStartAFormula) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain.txt", R"~("plain.txt")~"},
        {"", R"~("")~"},
        {R"~(say "hi", then go)~", R"~("say ""hi"", then go")~"},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=HYPERLINK(\"http://x\")", R"~("'=HYPERLINK(""http://x"")")~"},
        {"+1+2", R"~("'+1+2")~"},
        {"-2+3", R"~("'-2+3")~"},
        {"@SUM(A1)", R"~("'@SUM(A1)")~"},
        {"\tcmd", "\"'\tcmd\""},
        {"a=b", R"~("a=b")~"},
    };
    for (const auto& c : cases) EXPECT_EQ(csvField(c.text), c.field) << c.text;
}

TEST(RecoveryReport, HtmlEscapesEveryMarkupCharacter) {
    EXPECT_EQ(htmlEscape(R"~(<img src=x onerror='alert(1)'> & "q")~"),
              "&lt;img src=x onerror=&#39;alert(1)&#39;&gt; &amp; &quot;q&quot;");
    EXPECT_EQ(htmlEscape("unicodé 文件.txt"), "unicodé 文件.txt");
}

} // namespace
} // namespace rtv

#pragma once
// Reads zezuvur-report's csv and json exports back with Python's own parsers, so that a quoting
// fault shows as a parse failure or a wrong row count rather than passing a check written the
// same way as the writer.

#include "support/TempFolder.h"
#include "support/ToolRunner.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zz_test {

// "images=N pages=N media=N other=N cookies=N history=N rows=N" of an export, or the parser's
// complaint; the json is first checked by `python3 -m json.tool`.
inline std::string ExportCounts(const std::string& format, const std::string& exported) {
    const TempFolder scratch("zz-export");
    const std::string file = (scratch.path() / ("export." + format)).string();
    {
        std::ofstream out(file, std::ios::binary);
        out << exported;
    }
    if (format == "json") {
        const std::string check = "python3 -m json.tool " + ShellQuoted(file) + " > /dev/null 2>&1";
        if (std::system(check.c_str()) != 0)
            return "json.tool rejected it";
    }
    const std::string script =
        "import collections, csv, json, sys\n"
        "f = sys.argv[1]\n"
        "if f.endswith('.json'):\n"
        "    rows = json.load(open(f, encoding='utf-8'))\n"
        "else:\n"
        "    rows = list(csv.DictReader(open(f, newline='', encoding='utf-8'), strict=True))\n"
        "c = collections.Counter(r['category'] for r in rows)\n"
        "print(' '.join('%s=%d' % (k, c[k]) for k in\n"
        "      ['images', 'pages', 'media', 'other', 'cookies', 'history']) +\n"
        "      ' rows=%d' % len(rows), end='')\n";
    const std::string scriptFile = (scratch.path() / "count.py").string();
    {
        std::ofstream out(scriptFile);
        out << script;
    }
    const std::string command =
        "python3 " + ShellQuoted(scriptFile) + " " + ShellQuoted(file) + " 2>&1";
    std::string answer;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            answer.append(buffer, got);
        ::pclose(pipe);
    }
    return answer;
}

// The same counts read from the window's totals line ("Total: 1 images, 2 pages, ...").
inline std::string TotalsCounts(const std::string& totalLine) {
    static const char* const kNames[] = {"images", "pages", "media", "other", "cookies", "history"};
    // Each count is a run of digits followed by a space.
    std::vector<long> numbers;
    for (std::size_t i = 0; i < totalLine.size();) {
        std::size_t end = i;
        while (end < totalLine.size() && totalLine[end] >= '0' && totalLine[end] <= '9')
            ++end;
        if (end > i && end < totalLine.size() && totalLine[end] == ' ')
            numbers.push_back(std::stol(totalLine.substr(i, end - i)));
        i = end > i ? end : i + 1;
    }
    if (numbers.size() != 6)
        return "no totals in: " + totalLine;
    std::string counts;
    long rows = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        counts += std::string(kNames[i]) + "=" + std::to_string(numbers[i]) + " ";
        rows += numbers[i];
    }
    return counts + "rows=" + std::to_string(rows);
}

} // namespace zz_test

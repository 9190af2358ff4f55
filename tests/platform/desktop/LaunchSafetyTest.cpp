// What decides whether a cached file may be handed to a program, and how it is handed over.

#include "platform/PathMapper.h"
#include "platform/desktop/AppLauncher.h"
#include "platform/desktop/CachedFile.h"
#include "platform/desktop/DocumentOpener.h"
#include "platform/desktop/GioHeaders.h"
#include "platform/desktop/ProcessLauncher.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first and writes in binary mode, so NUL and carriage-return bytes
// land unchanged.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file counts as runnable when either its name or its first bytes would make opening it run
// code. A harmless name with program bytes is runnable, and so is a harmless name with script
// text.
TEST(RunnableTypes, FilesWhoseOpeningRunsCodeAreKnownByNameOrBytes) {
    struct Case {
        const char* name;
        std::string head;
        bool runnable;
    };
    // The length is given because these heads contain NUL bytes, where the const char* constructor
    // would stop.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::string elf("\x7f"
                          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
                          20);
    const std::string pe("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16);
    const std::string ole("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
    const Case cases[] = {
        {"setup.exe", pe, true},
        {"installer.msi", ole, true},
        {"app.jar", "PK\x03\x04", true},
        {"script.py", "print('x')\n", true},
        {"tool.sh", "echo hi\n", true},
        {"run.desktop", "[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"import.reg", "REGEDIT4\n", true},
        {"mail.vbs", "MsgBox 1\n", true},
        {"tool.AppImage", elf, true},
        {"program", elf, true},
        // The name says harmless, the bytes do not: a program that decides by content would run
        // them.
        {"picture.png", elf, true},
        {"picture.gif", pe, true},
        {"readme.txt", "#!/bin/sh\nrm -rf ~\n", true},
        {"notes.txt", "[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"page.htm", "<html><body>hi</body></html>", false},
        {"picture.png", png, false},
        {"notes.txt", "hello", false},
        {"song.mp3", "ID3\x03\0\0\0\0\0\0", false},
        {"archive.zip", "PK\x03\x04", false},
        {"paper.pdf", "%PDF-1.4\n", false},
        {"cookie[1].txt", "c=1", false},
    };
    for (const Case& c : cases) {
        const desktop::TFileType type =
            desktop::FileTypeOf(QString::fromLatin1(c.name), QByteArray::fromStdString(c.head));
        // The failure message shows the type that was detected, which helps when a case comes out
        // wrong.
        EXPECT_EQ(type.runnable, c.runnable) << c.name << " taken for " << type.mime.toStdString();
    }
    // Besides the runnable flag, a type carries a MIME name and a description that is not empty.
    const desktop::TFileType exe = desktop::FileTypeOf("setup.exe", QByteArray::fromStdString(pe));
    EXPECT_EQ(exe.mime, "application/x-ms-dos-executable");
    EXPECT_FALSE(exe.description.isEmpty());
}

// Standard reflected CRC-32, as zip requires: it starts from all ones and inverts at the end. 0u −
// (crc & 1) is all ones only when the low bit is set, so the polynomial is XORed in only then.
std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// extra holds the raw bytes of the zip extra field. It is written after the name in both the local
// header and the directory entry.
struct ZipMember {
    std::string name;
    std::string content;
    std::string extra;
};

// A stored (uncompressed) zip archive of the members.
std::string ZipOf(const std::vector<ZipMember>& members) {
    // Appends value little-endian in the given number of bytes: put(out, 0x0201, 2) appends 0x01
    // and then 0x02.
    auto put = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string archive;
    std::string directory;
    for (const ZipMember& member : members) {
        // Where this member's local header starts; its directory entry stores this offset so
        // readers can find the member.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        const std::uint32_t crc = Crc32(member.content);
        // Members are stored uncompressed, so the compressed and uncompressed sizes written below
        // are both this size.
        const auto size = static_cast<std::uint32_t>(member.content.size());
        archive += "PK\x03\x04";
        put(archive, 20, 2); // version needed
        put(archive, 0, 2);  // flags
        put(archive, 0, 2);  // stored
        put(archive, 0, 4);  // time and date
        put(archive, crc, 4);
        put(archive, size, 4);
        put(archive, size, 4);
        put(archive, static_cast<std::uint32_t>(member.name.size()), 2);
        put(archive, static_cast<std::uint32_t>(member.extra.size()), 2);
        archive += member.name + member.extra + member.content;

        // The directory entries are gathered apart and appended after all members, where the end
        // record points.
        directory += "PK\x01\x02";
        put(directory, 20, 2); // made by
        put(directory, 20, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, size, 4);
        put(directory, size, 4);
        put(directory, static_cast<std::uint32_t>(member.name.size()), 2);
        put(directory, static_cast<std::uint32_t>(member.extra.size()), 2);
        put(directory, 0, 2); // comment
        put(directory, 0, 2); // disk
        put(directory, 0, 2); // internal attributes
        put(directory, 0, 4); // external attributes
        put(directory, offset, 4);
        directory += member.name + member.extra;
    }
    // The end record gives disk numbers of zero, the entry count for this disk and in total, and
    // the directory's size and offset, followed by an empty comment.
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    archive += "PK\x05\x06";
    put(archive, 0, 4);
    put(archive, static_cast<std::uint32_t>(members.size()), 2);
    put(archive, static_cast<std::uint32_t>(members.size()), 2);
    put(archive, static_cast<std::uint32_t>(directory.size()), 4);
    put(archive, directoryOffset, 4);
    put(archive, 0, 2);
    return archive;
}

// A Java archive whatever it is called goes to "java -jar" with an opener that types files by
// their bytes, as xdg-open does with no desktop it knows: it asks first. A plain zip does not.
TEST(RunnableTypes, AJavaArchiveByAnyNameAsksBeforeOpening) {
    // As the jar tool writes one: the first member carries the extra field that marks a JAR.
    const std::string jar =
        ZipOf({{"META-INF/", "", std::string("\xFE\xCA\0\0", 4)},
               {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n", ""},
               {"Main.class", "\xCA\xFE\xBA\xBE", ""}});
    const std::string zip = ZipOf({{"readme.txt", "hello", ""}});
    zz_test::TempFolder base("zz-jar");
    const platform::ProfileRoot profile = platform::ProfileRootOf(base.path() / "alice");
    struct Case {
        const char* name;
        // A reference to the archives above, which outlive the cases.
        const std::string& bytes;
        bool asks;
    };
    const Case cases[] = {
        {"x.zip", jar, true}, {"x.docx", jar, true}, {"x", jar, true}, {"plain.zip", zip, false}};
    // Each file is written under the profile's host folder, while OpenCachedFile is given the
    // Windows form of the same path, so the mapping between the two is used.
    for (const Case& c : cases)
        WriteFile(profile.hostFolder / c.name, c.bytes);
    platform::SetCurrentProfile(profile);
    QStringList asked;
    QStringList launched;
    // The confirm hook records each question and declines, so a file that asks is never launched.
    // The launch hook records arguments instead of starting a program.
    const auto previousConfirm =
        desktop::SetConfirmRunFunction([&](const QString& file, const QString& type) {
            asked.push_back(file + QStringLiteral(" | ") + type);
            return false;
        });
    const auto previousLaunch = desktop::SetLaunchFunction([&](const desktop::LaunchRequest& r) {
        launched.append(r.arguments);
        return true;
    });
    for (const Case& c : cases) {
        asked.clear();
        launched.clear();
        desktop::OpenCachedFile(profile.windowsFolder + "\\" + c.name);
        // Every JAR, whatever its name, must ask exactly once and launch nothing; the plain zip
        // must launch once without asking.
        EXPECT_EQ(asked.size(), c.asks ? 1 : 0) << c.name;
        EXPECT_EQ(launched.size(), c.asks ? 0 : 1) << c.name;
        if (c.asks && !asked.empty()) {
            EXPECT_TRUE(asked.front().contains(QStringLiteral("Java"), Qt::CaseInsensitive))
                << asked.front().toStdString();
        }
    }
    // The hooks and the profile are restored at the end; only EXPECT checks precede this, so a
    // failing case still reaches it.
    desktop::SetLaunchFunction(previousLaunch);
    desktop::SetConfirmRunFunction(previousConfirm);
    platform::ClearCurrentProfile();
}

// Types count as runnable through subclass and alias relations, not only by exact name. A command
// counts as a runner by its program, through env, WINEPREFIX and version suffixes, and not by a
// substring: "javascript-viewer" is not java. An empty command or an unclosed quote is not a
// runner.
TEST(RunnableTypes, SubclassesWineTypesAndRunnersCount) {
    const std::pair<const char*, bool> types[] = {
        {"application/x-executable", true},
        {"application/x-perl", true},       // a subclass of executables
        {"text/x-python3", true},           // a subclass of text/x-python
        {"application/java-archive", true}, // an alias
        {"application/x-wine-extension-bat", true},
        {"application/x-wine-extension-msp", true},
        {"image/png", false},
        {"text/html", false},
        {"application/pdf", false},
    };
    for (const auto& [type, runnable] : types)
        EXPECT_EQ(desktop::IsRunnableType(type), runnable) << type;

    const std::pair<const char*, bool> commands[] = {
        {"wine start /unix %f", true},
        {"env WINEPREFIX=/home/a/.wine wine64 start /ProgIDOpen batfile %f", true},
        {"wine-stable start %f", true},
        {"/usr/bin/python3.11 %f", true},
        {"java -jar %f", true},
        {"sh -c 'cat %f'", true},
        {"exo-open %f", true},
        {"vim %F", false},
        {"/usr/bin/display-im6.q16 -nostdin %F", false},
        {"shotwell %U", false},
        {"javascript-viewer %f", false},
        {"'unclosed", false},
        {"", false},
    };
    for (const auto& [command, runner] : commands)
        EXPECT_EQ(desktop::IsRunnerCommand(command), runner) << command;
}

// Only absolute http, https and ftp addresses with a host pass, and the scheme's case does not
// matter. A leading or trailing space, a control character, a leading dash, an empty host, a
// missing "//" or any other scheme fails.
TEST(WebAddress, OnlyAbsoluteHttpHttpsAndFtpAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://gamma.example/page", true},
        {"HTTPS://Gamma.Example/a b?q=\"x\";rm -rf ~", true},
        {"ftp://files.example/pub/x.zip", true},
        {"http://user@host.example/mail@box", true},
        {"file:///etc/passwd", false},
        {"evil.example/../../../../etc/passwd", false},
        {"C:\\Users\\victim\\evil.example\\run.desktop", false},
        {"/etc/passwd", false},
        {"zzcustom://evil.example/", false},
        {"smb://evil.example/share", false},
        {"javascript:alert(1)", false},
        {"http:evil.example", false},
        {"http:///etc/passwd", false},
        {"http://", false},
        {" http://lead.example/", false},
        {"http://trail.example/ ", false},
        {"http://ctl.example/\x1b[2J", false},
        {"http://nl.example/a\nb", false},
        {"-http://dash.example/", false},
        {"", false},
    };
    for (const auto& [text, web] : cases)
        EXPECT_EQ(desktop::IsWebAddress(text), web) << text;
}

// A real launch through GIO of a desktop entry whose program records what it was given: the
// arguments (NUL-separated), its working folder and its search path.
class GioLaunch : public testing::Test {
protected:
    // The recorder writes its physical folder, PATH, argument count and NUL-ended arguments to a
    // .tmp file, then renames it. The waiter therefore never reads a half-written record.
    // owner_all makes the script executable.
    GioLaunch() {
        WriteFile(recorder,
                  "#!/bin/sh\n"
                  "{ pwd -P; printf '%s\\n' \"$PATH\" \"$#\"; "
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$ZZ_RECORD.tmp\"\n"
                  "mv \"$ZZ_RECORD.tmp\" \"$ZZ_RECORD\"\n");
        fs::permissions(recorder, fs::perms::owner_all);
        fs::create_directories(cacheFolder);
    }

    // Writes a desktop entry running exec and loads it through GIO; the result is null if GIO
    // rejects the entry. The caller releases it with g_object_unref.
    GAppInfo* Entry(const std::string& name, const std::string& exec, bool terminal = false) {
        const fs::path file = base.path() / (name + ".desktop");
        WriteFile(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                            "\nTerminal=" + (terminal ? "true" : "false") + "\n");
        return G_APP_INFO(g_desktop_app_info_new_from_filename(file.c_str()));
    }

    struct Record {
        std::string folder;
        std::string path;
        std::vector<std::string> arguments;
    };

    // Polls up to 200 times at 50 ms, ten seconds in all. The count line is read only to skip it.
    // The record is deleted so the next launch is awaited afresh.
    std::optional<Record> WaitForRecord() {
        for (int waited = 0; waited < 200 && !fs::exists(record); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(record))
            return std::nullopt;
        std::ifstream in(record, std::ios::binary);
        Record result;
        std::string count;
        std::getline(in, result.folder);
        std::getline(in, result.path);
        std::getline(in, count);
        std::string argument;
        while (std::getline(in, argument, '\0'))
            result.arguments.push_back(argument);
        fs::remove(record);
        return result;
    }

    zz_test::TempFolder base{"zz-gio"};
    fs::path recorder = base.path() / "bin" / "zz-recorder";
    fs::path record = base.path() / "record";
    fs::path cacheFolder = base.path() / "profile" / "Z989AIU1";
    // Set for the fixture's lifetime; the recorder inherits it from the launched environment.
    zz_test::ScopedEnv recordTo{"ZZ_RECORD", record.string()};
    // PATH begins with an empty entry, "." and a relative folder. The tests expect the program to
    // see only the absolute entries, so nothing is looked up relative to the file's folder.
    zz_test::ScopedEnv path{"PATH",
                            ":.:relative/bin:" + (base.path() / "bin").string() + ":/usr/bin:/bin"};
};

// The names hold shell syntax, quotes, a leading dash, % field codes and a tab. Each must arrive
// unchanged as one argument, and no "pwned" file may appear in either folder.
TEST_F(GioLaunch, HostileNamesReachTheProgramAsOneArgumentInTheFilesFolder) {
    const std::string names[] = {"a$(touch pwned)b;touch pwned;.log", "it's \"quoted\" `x`.txt",
                                 "-rf --help.txt", "%f %u 100%.txt", "tab\there.txt"};
    // %f passes a path; %U passes URIs after a fixed --uri argument.
    GAppInfo* byPath = Entry("bypath", recorder.string() + " %f");
    GAppInfo* byUri = Entry("byuri", recorder.string() + " --uri %U");
    ASSERT_TRUE(byPath && byUri);
    for (const std::string& name : names) {
        const fs::path file = cacheFolder / name;
        WriteFile(file, "text");
        GFile* asFile = g_file_new_for_path(file.c_str());
        char* uri = g_file_get_uri(asFile);
        // For a local file GIO may hand a URI entry the path instead; either is one argument.
        const std::pair<GAppInfo*, std::vector<std::vector<std::string>>> launches[] = {
            {byPath, {{file.string()}}}, {byUri, {{"--uri", uri}, {"--uri", file.string()}}}};
        for (const auto& [app, expected] : launches) {
            // The cache folder is given as the working folder; pwd -P reports it with links
            // resolved, hence the canonical path below.
            ASSERT_TRUE(desktop::LaunchApplication(app, file.string(), cacheFolder.string()));
            const auto got = WaitForRecord();
            ASSERT_TRUE(got) << name;
            // The recorded argument list must equal one of the lists allowed for this entry.
            EXPECT_NE(std::find(expected.begin(), expected.end(), got->arguments), expected.end())
                << name << ": " << testing::PrintToString(got->arguments);
            EXPECT_EQ(got->folder, fs::canonical(cacheFolder).string()) << name;
            // Only the absolute entries of the fixture's PATH reach the program, in their order.
            EXPECT_EQ(got->path, (base.path() / "bin").string() + ":/usr/bin:/bin") << name;
        }
        // Released once per name, after both launches have used the URI.
        g_free(uri);
        g_object_unref(asFile);
    }
    EXPECT_FALSE(fs::exists(cacheFolder / "pwned"));
    EXPECT_FALSE(fs::exists(base.path() / "pwned"));
    g_object_unref(byPath);
    g_object_unref(byUri);
}

TEST_F(GioLaunch, TerminalEntriesGetATerminalFromGio) {
    // No terminal is installed here: a stand-in under a name GIO looks for records the call.
    fs::copy_file(recorder, base.path() / "bin" / "xterm");
    // With Terminal=true, GIO runs the entry inside a terminal program found on PATH, here the
    // recorder copied as xterm.
    GAppInfo* app = Entry("interm", recorder.string() + " %f", true);
    ASSERT_TRUE(app);
    const fs::path file = cacheFolder / "a b;c.txt";
    WriteFile(file, "text");
    ASSERT_TRUE(desktop::LaunchApplication(app, file.string(), cacheFolder.string()));
    const auto got = WaitForRecord();
    ASSERT_TRUE(got);
    // The terminal must get the command at least as the recorder path and the file, with the file
    // last.
    ASSERT_GE(got->arguments.size(), 2u);
    EXPECT_EQ(got->arguments.back(), file.string());
    EXPECT_NE(std::find(got->arguments.begin(), got->arguments.end(), recorder.string()),
              got->arguments.end());
    g_object_unref(app);
}

} // namespace

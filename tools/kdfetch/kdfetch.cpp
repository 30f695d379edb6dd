// kdfetch: lists a recorder folder or copies one recording through the same
// location classes the player uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recording/kdremote.h"
#include "tools/usageerror.h"

namespace {

// Printed on stderr after the reason for every refused command line, and handed to PrintHelp
// together with kHelp.
const char kUsage[] =
    "usage: kdfetch LOCATION [--user U --password-file F] [--list | --out FILE]\n";

// The promises made here about FILE are kept by three steps in main: the lstat check before any
// network work, O_EXCL on create, and failCopy removing a partly written file.
const char kHelp[] =
    "Lists a recorder folder or copies one recording over the network.\n"
    "\n"
    "LOCATION is one of\n"
    "  http://HOST[:PORT]/FOLDER[/FILE]      the recorder's CGI interface (port 80)\n"
    "  ftp://HOST[:PORT]/FOLDER[/FILE]       an FTP server (port 21)\n"
    "  \\\\HOST\\SHARE\\FOLDER[\\FILE]            a network share\n"
    "  smb://HOST[:PORT]/SHARE/FOLDER[/FILE] the same share as a URL (port 445)\n"
    "\n"
    "Options:\n"
    "  --user U            user name (FTP: anonymous when not given)\n"
    "  --password-file F   read the password from the first line of F\n"
    "  --list              print the names in the folder, one per line;\n"
    "                      folders end with '/'\n"
    "  --out FILE          copy the recording to FILE ('-' for standard output),\n"
    "                      which must not exist; a failed copy leaves no FILE;\n"
    "                      a progress line goes to standard error on a terminal\n"
    "  --help              this text\n"
    "\n"
    "Exit codes: 0 done, 1 failed (the message says why), 2 bad usage.\n";

// A refused command line: what was wrong, then the usage line.
int Usage(const char* why)
{
    // Returns 2, the bad-usage exit code named in kHelp, so that a script can tell a wrong call
    // from a failed fetch.
    std::fprintf(stderr, "kdfetch: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& message)
{
    // Returns 1, the failure exit code from kHelp.
    std::fprintf(stderr, "kdfetch: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string location, user, passwordFile, out;
    bool list = false;
    bool haveLocation = false;
    // An argument that does not start with '-' becomes the LOCATION, and so does a lone "-"; a
    // second one of these is refused rather than overwriting the first.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        } else if (a == "--list") {
            list = true;
        } else if (a == "--user" || a == "--password-file" || a == "--out") {
            if (i + 1 >= argc)
                return Usage((a + " needs a value").c_str());
            // Picks the string that receives the option's value. The value is taken with ++i, so
            // it is never parsed as an option itself; for example "--out -" sets out to "-"
            // (standard output).
            std::string& value = a == "--user" ? user : a == "--out" ? out : passwordFile;
            value = argv[++i];
            // An empty value must be refused because an empty out means "no --out" in the later
            // check that decides between listing and copying.
            if (value.empty())
                return Usage((a + " needs a value, not an empty one").c_str());
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage(("unknown option " + a).c_str());
        } else if (!haveLocation) {
            location = a;
            haveLocation = true;
        } else {
            return Usage(("only one LOCATION: " + a).c_str());
        }
    }
    if (!haveLocation)
        return Usage("no LOCATION given");
    if (location.empty())
        return Usage("the LOCATION is empty");
    // True when both modes are asked for (--list with --out: true == true) or neither is (false ==
    // false); exactly one must be given.
    if (list == !out.empty())
        return Usage("give either --list or --out FILE");
    struct stat st {};
    // lstat also finds a dangling symbolic link, so even that counts as an existing FILE. This
    // early check avoids connecting at all; O_EXCL at create time still catches a file that
    // appears during the connection.
    if (!out.empty() && out != "-" && ::lstat(out.c_str(), &st) == 0)
        return Fail(out + ": exists already (FILE must be a new file)");

    RecordingLocationText loc;
    std::string error;
    if (!ParseRecordingLocation(location, &loc, &error))
        return Fail(location + ": " + error);
    // Local paths parse successfully but are not fetched by this tool.
    if (loc.kind == RecordingLocationText::Local)
        return Fail(location + ": not a network location (http://, ftp://, smb:// or \\\\host\\share)");
    std::string password;
    std::string why;
    // Without --password-file the password stays empty.
    if (!passwordFile.empty() && !ReadPasswordFile(passwordFile, &password, &why))
        return Fail(passwordFile + ": cannot read the password file (" + why + ")");

    if (list) {
        std::unique_ptr<CKDStream> stream = MakeRecordingLocation(loc, user.c_str(), password.c_str());
        if (!CheckRecordingLocation(stream.get(), loc, &error))
            return Fail(error);
        // A folder entry is printed with a trailing '/' so that it can be told from a file.
        std::vector<RemoteEntry> entries;
        if (!ListRecordingLocation(stream.get(), loc, &entries, &error))
            return Fail(error);
        for (const auto& e : entries)
            std::printf("%s%s\n", e.name.c_str(), e.folder ? "/" : "");
        return 0;
    }

    std::vector<std::unique_ptr<CKDStream>> locations;  // each deletes its files
    // The returned file is not freed here. It lives only as long as the streams in locations,
    // which must stay alive until the copy is done.
    CKDFile* file = MakeRemoteRecordingFile(location, user, password, locations, &error);
    if (file == nullptr)
        return Fail(location + ": " + error);
    if (file->Open() != KD_OK)
        return Fail(location + ": cannot open the recording");
    // When the size is zero or less, the checks that compare total with size are skipped. The copy
    // then simply runs until Read stops.
    const int64_t size = file->GetSize();
    FILE* dst = stdout;
    if (out != "-") {
        // O_EXCL makes the create fail if FILE has appeared since the lstat check. The mode 0644
        // is then filtered by the umask.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        dst = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (dst == nullptr) {
            // errno is saved first because close and unlink below may change it.
            const int err = errno;
            if (fd >= 0) {
                ::close(fd);
                ::unlink(out.c_str());
            }
            return Fail(out + ": cannot create (" +
                        (err == EEXIST ? std::string("exists already") : std::strerror(err)) + ")");
        }
    }
    // A failed copy takes back what it wrote.
    auto failCopy = [&](const std::string& message) {
        if (dst != stdout) {
            std::fclose(dst);
            ::unlink(out.c_str());
        }
        return Fail(message);
    };
    // Progress is shown only when stderr is a terminal, so redirected output gets no
    // carriage-return lines.
    const bool progress = isatty(2) != 0;
    std::vector<char> buf(256 * 1024);
    int64_t total = 0;
    auto last = std::chrono::steady_clock::now();
    uint32_t n = 0;
    // The loop ends when Read fails or returns no bytes; what that meant is judged after the loop
    // from total and size.
    while (file->Read(buf.data(), static_cast<uint32_t>(buf.size()), &n) && n > 0) {
        if (std::fwrite(buf.data(), 1, n, dst) != n)
            return failCopy(out + ": write failed (" + std::strerror(errno) + ")");
        total += n;
        const auto now = std::chrono::steady_clock::now();
        // The progress line is refreshed at most every 200 ms. For example, with 50 MiB of a 200
        // MiB file copied it shows 25%.
        if (progress && now - last > std::chrono::milliseconds(200)) {
            last = now;
            if (size > 0)
                std::fprintf(stderr, "\r%lld of %lld bytes (%d%%)", static_cast<long long>(total),
                             static_cast<long long>(size), static_cast<int>(total * 100 / size));
            else
                std::fprintf(stderr, "\r%lld bytes", static_cast<long long>(total));
        }
        // Stops as soon as the known size is reached, without asking the source for more.
        if (size > 0 && total >= size)
            break;
    }
    // "%30s" with an empty string prints 30 spaces, covering the tail of a longer progress line
    // left behind by the '\r' rewrites.
    if (progress)
        std::fprintf(stderr, "\r%lld bytes%30s\n", static_cast<long long>(total), "");
    // A short copy is removed even though the bytes written so far are intact.
    if (size > 0 && total != size)
        return failCopy(location + ": the copy stopped after " + std::to_string(total) + " of " +
                        std::to_string(size) + " bytes");
    // Zero bytes counts as a failure even when the size was unknown.
    if (total == 0)
        return failCopy(location + ": nothing could be read");
    // Standard output is flushed but not closed, and nothing is unlinked; in this case out is "-".
    if (dst == stdout)
        return std::fflush(dst) == 0 ? 0 : Fail(out + ": write failed (" + std::strerror(errno) + ")");
    // fclose writes out the buffered tail, so its failure means FILE is incomplete; FILE is then
    // removed.
    if (std::fclose(dst) != 0) {
        ::unlink(out.c_str());
        return Fail(out + ": write failed (" + std::strerror(errno) + ")");
    }
    return 0;
}

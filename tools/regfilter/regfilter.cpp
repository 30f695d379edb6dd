// regfilter: registers a decoder filter module in the settings store, removes
// it again, or lists what is registered.
#include "platform/dshow/dshow.h"
#include "platform/dshow/registry.h"
#include "tools/inputfile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// Help goes to stdout with exit 0; every usage error sends the same text to stderr, and the caller
// then returns 2.
void Usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: regfilter [-u] MODULE.so\n"
                 "       regfilter --list\n"
                 "       regfilter --match MAJOR SUBTYPE\n"
                 "Registers the decoder filter module MODULE.so (its absolute path, name,\n"
                 "merit, pins and media types) in the user's settings store, as its\n"
                 "DllRegisterServer does.\n"
                 "  -u          remove the module's records instead (DllUnregisterServer)\n"
                 "  --list      print every registered filter with its pins and types\n"
                 "  --match MAJOR SUBTYPE\n"
                 "              print the filters whose input takes the type, highest merit\n"
                 "              first; MAJOR and SUBTYPE are FourCCs (vids, auds, Z264) or GUIDs\n"
                 "  -h, --help  show this help\n"
                 "The store is $NORVALE_SETTINGS_DIR when set, else under $XDG_CONFIG_HOME.\n"
                 "Exit status: 0 success, 1 failure, 2 usage error.\n");
}

// Turns a command-line type into a GUID and returns false when no form fits, which main turns into
// exit 2.
bool ParseType(const std::string& s, GUID* out)
{
    // Four characters, e.g. "vids" or "Z264", become a FourCC GUID.
    if (s.size() == 4) {
        *out = FourCCGuid(FourCCCode(s[0], s[1], s[2], s[3]));
        return true;
    }
    // An audio format tag is "0x" followed by one to four hex digits; the size of at least 3
    // ensures there is at least one digit after the prefix.
    if (s.size() <= 6 && s.size() >= 3 && s.rfind("0x", 0) == 0) {  // an audio format tag
        char* end = nullptr;
        const unsigned long v = std::strtoul(s.c_str() + 2, &end, 16);
        // The tag counts only when strtoul used up every character after "0x"; otherwise the text
        // falls through to the GUID parse.
        if (end && *end == '\0') {
            *out = FourCCGuid(uint32_t(v));
            return true;
        }
    }
    // Anything else must be the GUID's text form.
    return GuidFromString(s, out);
}

// Reverses ParseType for display: the two RGB subtypes by name, FourCC GUIDs as characters or as a
// tag, any other GUID in full.
std::string TypeName(const GUID& g)
{
    uint32_t fcc = 0;
    if (g == MEDIASUBTYPE_RGB32)
        return "RGB32";
    if (g == MEDIASUBTYPE_RGB24)
        return "RGB24";
    if (IsFourCCGuid(g, &fcc)) {
        // Values up to 0xFFFF are format tags and print as four hex digits, e.g. 0x55 as "0x0055".
        if (fcc <= 0xFFFF) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%04X", fcc);
            return buf;
        }
        std::string s;
        // The lowest byte prints first, and a byte outside printable ASCII prints as '?', so a
        // line never holds control characters.
        for (int i = 0; i < 4; ++i) {
            const char c = char((fcc >> (8 * i)) & 0xFF);
            s += (c >= 32 && c < 127) ? c : '?';
        }
        return s;
    }
    return GuidToString(g);
}

// The first line gives the CLSID, name and hex merit, and the next line gives the module path.
// Each pin follows on its own line, with "in " padded to the width of "out", then its major/sub
// type pairs.
void Print(const RegisteredFilter& f)
{
    std::printf("%s %s merit 0x%X\n  %s\n", GuidToString(f.clsid).c_str(), f.name.c_str(), f.merit, f.path.c_str());
    for (const RegisteredPin& p : f.pins) {
        std::printf("  %s %s:", p.bOutput ? "out" : "in ", p.name.c_str());
        for (const auto& t : p.types)
            std::printf(" %s/%s", TypeName(t.first).c_str(), TypeName(t.second).c_str());
        std::printf("\n");
    }
}

int RunModule(const std::string& file, bool bUnregister)
{
    // dlopen would wait on a FIFO for ever.
    const std::string problem = InputFileProblem(file, "module");
    if (!problem.empty()) {
        std::fprintf(stderr, "regfilter: %s: %s\n", file.c_str(), problem.c_str());
        return 1;
    }
    // The module is loaded and reported by its absolute, symlink-free path; errno is read right
    // after realpath fails.
    char resolved[PATH_MAX];
    if (!realpath(file.c_str(), resolved)) {
        std::fprintf(stderr, "regfilter: %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    // RTLD_NOW makes a missing symbol fail here with dlerror's text, not later inside the entry
    // point. RTLD_LOCAL keeps the module's symbols out of later lookups.
    void* h = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "regfilter: %s: cannot load: %s\n", file.c_str(), dlerror());
        return 1;
    }
    using Fn = HRESULT (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(h, bUnregister ? "DllUnregisterServer" : "DllRegisterServer"));
    if (!fn) {
        std::fprintf(stderr, "regfilter: %s: not a filter module (no %s)\n", file.c_str(),
                     bUnregister ? "DllUnregisterServer" : "DllRegisterServer");
        return 1;
    }
    // The module stays loaded until the process ends: what its libraries set
    // up at load time is theirs to keep.
    const HRESULT hr = fn();
    // FAILED holds for a negative HRESULT; the code prints as eight hex digits.
    if (FAILED(hr)) {
        std::fprintf(stderr, "regfilter: %s: %s failed (0x%08X)\n", file.c_str(),
                     bUnregister ? "unregistering" : "registering", unsigned(hr));
        return 1;
    }
    std::printf("%s %s\n", bUnregister ? "unregistered" : "registered", resolved);
    return 0;
}

}  // namespace

// Each form needs an exact argument count. Any command line that none of them matches reaches the
// messages at the end and exits 2.
int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string a1 = argv[1];
    if (a1 == "-h" || a1 == "--help") {
        Usage(stdout);
        return 0;
    }
    if (a1 == "--list" && argc == 2) {
        for (const RegisteredFilter& f : ListRegisteredFilters())
            Print(f);
        return 0;
    }
    if (a1 == "--match" && argc == 4) {
        GUID major, sub;
        if (!ParseType(argv[2], &major) || !ParseType(argv[3], &sub)) {
            std::fprintf(stderr, "regfilter: a type is a FourCC, 0xTAG or a GUID\n");
            return 2;
        }
        const auto found = MatchRegisteredFilters(major, sub);
        for (const RegisteredFilter& f : found)
            Print(f);
        // An empty match exits 1, so a script can test whether any filter takes the type.
        return found.empty() ? 1 : 0;
    }
    // A MODULE starting with '-' is refused, so "-u --list" does not try to load a file named
    // "--list".
    if (a1 == "-u" && argc == 3 && argv[2][0] != '-')
        return RunModule(argv[2], true);
    // A lone argument that is not an option registers that module.
    if (argc == 2 && a1[0] != '-')
        return RunModule(a1, false);
    if (a1 == "-u")
        std::fprintf(stderr, "regfilter: -u takes one MODULE.so\n");
    else if (a1 == "--match")
        std::fprintf(stderr, "regfilter: --match takes MAJOR and SUBTYPE\n");
    else if (a1 == "--list")
        std::fprintf(stderr, "regfilter: --list takes no arguments\n");
    else if (a1.size() > 1 && a1[0] == '-')
        std::fprintf(stderr, "regfilter: unknown option %s\n", a1.c_str());
    else
        std::fprintf(stderr, "regfilter: one MODULE.so at a time\n");
    Usage(stderr);
    return 2;
}

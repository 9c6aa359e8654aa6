// orvhost: the virtual-driver host program (see OrvHost.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OrvHost.h"
#include "moru/MrTrace.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* env = std::getenv("ORVHOST_OPTIONS");
    OrvHostOptions options;
    std::string error;
    if (!ParseOrvHostOptions(args, env ? env : "", &options, &error)) {
        std::fprintf(stderr, "orvhost: %s\n", error.c_str());
        return 64;
    }
    set_external_trace_mask(options.verbose ? 4 : -1);
    return OrvHost(options).Run();
}

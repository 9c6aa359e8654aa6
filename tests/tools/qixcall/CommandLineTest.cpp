// The built qixcall program, run as a user runs it: exit status and the
// message on standard error, for inputs and limits the library tests cannot
// set (a process-wide memory limit).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "support/SanitizerBuild.h"

namespace {

using qixcall_test::TempFile;

struct Outcome {
    int status = -1;     // exit status, or 128 + the signal
    std::string stderrText;
};

// Runs the tool with args; dataLimit > 0 caps its data segment (bytes).
Outcome RunTool(const std::vector<std::string>& args, rlim_t dataLimit = 0) {
    Outcome out;
    TempFile err(".txt");
    if (err.path.empty()) return out;
    const pid_t pid = fork();
    if (pid == 0) {
        if (dataLimit > 0) {
            const rlimit l{dataLimit, dataLimit};
            setrlimit(RLIMIT_DATA, &l);
        }
        const int devnull = open("/dev/null", O_WRONLY);
        const int e = open(err.path.c_str(), O_WRONLY | O_TRUNC);
        if (devnull < 0 || e < 0) _exit(126);
        dup2(devnull, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(QIXCALL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QIXCALL_PATH, argv.data());
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return out;
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream f(err.path);
    std::stringstream s;
    s << f.rdbuf();
    out.stderrText = s.str();
    return out;
}

// A mono 16-bit WAV file of `seconds` of a 100 Hz tone at 1 kHz: small on
// disk, about 200 times larger once converted to the 48 kHz device rate.
bool WriteLongLowRateWav(const std::string& path, int seconds) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t rate = 1000, n = rate * static_cast<uint32_t>(seconds);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + 2 * n);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(2 * rate);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(2 * n);
    std::vector<int16_t> second(rate);
    for (uint32_t i = 0; i < rate; ++i)
        second[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 100 * i / rate));
    for (int s = 0; s < seconds; ++s) f.write(reinterpret_cast<const char*>(second.data()), 2 * rate);
    return static_cast<bool>(f);
}

// Well above what a short call needs (its threads' stacks included), well
// below what a whole two-hour file converted to 48 kHz needs (about 2.8 GB).
constexpr rlim_t kCallDataLimit = rlim_t(1536) << 20;
// Below what an hour of signal at 96 kHz needs (1.4 GB), so that the tool
// stops before any call starts.
constexpr rlim_t kSmallDataLimit = rlim_t(400) << 20;

TEST(CommandLine, LongInputIsReadOnlyAsFarAsTheCallPlays) {
    if (qix_test::kSanitizedBuild) GTEST_SKIP() << "the sanitizers' own mappings count in the limit";
    TempFile wav(".wav");
    ASSERT_FALSE(wav.path.empty());
    ASSERT_TRUE(WriteLongLowRateWav(wav.path, 2 * 3600));
    const Outcome o = RunTool({"--in", wav.path, "--seconds", "2", "--quiet", "--out-a", "", "--out-b", ""},
                              kCallDataLimit);
    EXPECT_EQ(o.status, 0) << o.stderrText;
}

TEST(CommandLine, AllocationFailureIsAnErrorNotACrash) {
    if (qix_test::kSanitizedBuild) GTEST_SKIP() << "the sanitizers' own mappings count in the limit";
    TempFile wav(".wav");
    ASSERT_FALSE(wav.path.empty());
    ASSERT_TRUE(WriteLongLowRateWav(wav.path, 3600));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--in", wav.path, "--seconds", "3600", "--rate", "96000"}, "cannot read A's input: "},
        {{"--signal", "voice", "--seconds", "3600", "--rate", "96000"}, "qixcall: out of memory"},
    };
    for (Case& c : cases) {
        for (const char* a : {"--quiet", "--out-a", "", "--out-b", ""}) c.args.push_back(a);
        const Outcome o = RunTool(c.args, kSmallDataLimit);
        EXPECT_EQ(o.status, 1) << o.stderrText;
        EXPECT_NE(o.stderrText.find(c.message), std::string::npos) << o.stderrText;
        EXPECT_NE(o.stderrText.find("out of memory"), std::string::npos) << o.stderrText;
    }
}

// What the SetSendCodec failure used to say ("0x46020006") is now the folder
// and the reason, before any engine starts.
TEST(CommandLine, ModelFolderThatCannotServeIsNamedWithTheReason) {
    TempFile unique(".bin");  // a name of this process; the folder beside it does not exist
    ASSERT_FALSE(unique.path.empty());
    const std::string missing = unique.path + ".none";
    const Outcome o = RunTool({"--codec", "orbian-hp", "--model-dir", missing, "--seconds", "1", "--quiet", "--out-a",
                               "", "--out-b", ""});
    EXPECT_EQ(o.status, 1) << o.stderrText;
    EXPECT_NE(o.stderrText.find("model folder " + missing + ": cannot open it"), std::string::npos) << o.stderrText;
    EXPECT_EQ(o.stderrText.find("SetSendCodec"), std::string::npos) << o.stderrText;
}

}  // namespace

// A small stand-in for libFuzzer's driver, so that fuzz programs build and run with any compiler
// and CI replays their inputs the same way on every machine. It takes libFuzzer's own flags:
//   <program> [-runs=N] [-seed=N] [-max_total_time=S] [-artifact_prefix=P] folder-or-file...
// Every file of the given folders runs once, in name order; then N mutations of them from the seed
// (none when -runs is not given), stopped early after S seconds if that is given. Without coverage
// feedback the mutations are blind: the fuzz preset's libFuzzer is what grows the corpora.
// A crash or sanitizer report fails the run; the input that caused it is named, and a mutated
// one is written to P so that it can be replayed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present when a sanitizer runtime is linked: it then reports through this callback, not a signal.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace
{
using Input = std::vector<uint8_t>;

struct Seed
{
    std::string name;
    Input bytes;
};

// What is running now, for the failure report. Plain globals: the report runs in a signal handler.
const uint8_t* g_data = nullptr;
size_t g_size = 0;
char g_current[4096] = "";     // the file being replayed, or empty for a mutation
char g_artifact[4096] = "";    // where a failing mutation is written
volatile sig_atomic_t g_reported = 0;

void Say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void ReportFailure()
{
    if (g_reported)
        return;
    g_reported = 1;
    if (g_current[0] != '\0')
    {
        Say("fuzz: failed on ");
        Say(g_current);
        Say("\n");
        return;
    }
    const int fd = open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
    {
        ssize_t ignored = write(fd, g_data, g_size);
        (void)ignored;
        close(fd);
        Say("fuzz: failed on a mutation, written to ");
        Say(g_artifact);
        Say("\n");
    }
}

void OnSignal(int signal)
{
    ReportFailure();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void RunOne(const Input& in)
{
    // Copy to an exact-size heap block so that AddressSanitizer sees any read past the end.
    auto* copy = static_cast<uint8_t*>(std::malloc(in.empty() ? 1 : in.size()));
    if (!in.empty())
        std::memcpy(copy, in.data(), in.size());
    g_data = copy;
    g_size = in.size();
    LLVMFuzzerTestOneInput(copy, in.size());
    g_data = nullptr;
    std::free(copy);
}

Input Read(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Load(const std::filesystem::path& p, std::vector<Seed>& corpus)
{
    if (!std::filesystem::is_directory(p))
    {
        corpus.push_back({p.string(), Read(p)});
        return;
    }
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files)
        corpus.push_back({f.string(), Read(f)});
}

Input Mutate(const std::vector<Seed>& corpus, std::mt19937_64& rng)
{
    Input in = corpus[rng() % corpus.size()].bytes;
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int s = 0; s < steps; ++s)
    {
        switch (rng() % 7)
        {
        case 0: // flip a bit
            if (!in.empty())
                in[rng() % in.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1: // set a byte to an interesting value
            if (!in.empty())
            {
                static const uint8_t kValues[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
                in[rng() % in.size()] = kValues[rng() % sizeof kValues];
            }
            break;
        case 2: // insert a random byte
            in.insert(in.begin() + static_cast<long>(in.empty() ? 0 : rng() % (in.size() + 1)),
                      static_cast<uint8_t>(rng()));
            break;
        case 3: // erase a range
            if (!in.empty())
            {
                size_t at = rng() % in.size();
                size_t n = 1 + rng() % std::min<size_t>(16, in.size() - at);
                in.erase(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
            }
            break;
        case 4: // truncate
            if (!in.empty())
                in.resize(rng() % in.size());
            break;
        case 5: // splice in a piece of another input
        {
            const Input& other = corpus[rng() % corpus.size()].bytes;
            if (!other.empty())
            {
                size_t from = rng() % other.size();
                size_t n = 1 + rng() % std::min<size_t>(32, other.size() - from);
                size_t at = in.empty() ? 0 : rng() % (in.size() + 1);
                in.insert(in.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                          other.begin() + static_cast<long>(from + n));
            }
            break;
        }
        default: // duplicate a range
            if (!in.empty())
            {
                size_t at = rng() % in.size();
                size_t n = 1 + rng() % std::min<size_t>(16, in.size() - at);
                Input piece(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
                in.insert(in.begin() + static_cast<long>(at), piece.begin(), piece.end());
            }
            break;
        }
    }
    return in;
}

bool Flag(const std::string& arg, const char* name, std::string& value)
{
    const std::string prefix = std::string("-") + name + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

void Copy(char (&to)[4096], const std::string& from)
{
    std::snprintf(to, sizeof to, "%s", from.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    long long runs = 0;
    uint64_t seed = 1;
    double seconds = 0;
    std::string prefix = "./";
    std::vector<Seed> corpus;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        std::string v;
        if (Flag(a, "runs", v))
            runs = std::atoll(v.c_str());
        else if (Flag(a, "seed", v))
            seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (Flag(a, "max_total_time", v))
            seconds = std::atof(v.c_str());
        else if (Flag(a, "artifact_prefix", v))
            prefix = v;
        else if (!a.empty() && a[0] == '-')
            std::fprintf(stderr, "fuzz: %s is a libFuzzer flag this driver ignores\n", a.c_str());
        else if (std::filesystem::exists(a))
            Load(a, corpus);
        else
            std::fprintf(stderr, "fuzz: %s does not exist, skipped\n", a.c_str());
    }

    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(ReportFailure);
    for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::signal(s, OnSignal);

    for (const Seed& in : corpus)
    {
        Copy(g_current, in.name);
        RunOne(in.bytes);
    }
    g_current[0] = '\0';
    const size_t replayed = corpus.size();
    if (corpus.empty())
        corpus.push_back({"(empty)", {}});

    std::mt19937_64 rng(seed);
    const bool timed = seconds > 0;
    if (timed && runs == 0)
        runs = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long long done = 0;
    for (; runs < 0 || done < runs; ++done)
    {
        if (timed && done % 64 == 0 && std::chrono::steady_clock::now() >= end)
            break;
        Copy(g_artifact, prefix + "mutation-seed" + std::to_string(seed) + "-" + std::to_string(done));
        RunOne(Mutate(corpus, rng));
    }
    std::printf("fuzz: replayed %zu inputs, %lld mutations from seed %llu, no faults\n",
                replayed, done, static_cast<unsigned long long>(seed));
    return 0;
}

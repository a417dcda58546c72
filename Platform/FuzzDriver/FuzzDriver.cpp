// A small stand-in for libFuzzer's driver, so fuzz targets build and run with any compiler.
// It runs every file of the seed corpus, then mutations of them for the given number of seconds.
//   <program> [--seconds=N] [--seed=N] corpus-dir-or-file...
// The target is the usual LLVMFuzzerTestOneInput; a crash or sanitizer report fails the run.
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

namespace
{
using Input = std::vector<uint8_t>;

void RunOne(const Input& in)
{
    // Copy to an exact-size heap block so that AddressSanitizer sees any read past the end.
    auto* copy = static_cast<uint8_t*>(std::malloc(in.empty() ? 1 : in.size()));
    if (!in.empty())
        std::memcpy(copy, in.data(), in.size());
    LLVMFuzzerTestOneInput(copy, in.size());
    std::free(copy);
}

void Load(const std::filesystem::path& p, std::vector<Input>& corpus)
{
    if (std::filesystem::is_directory(p))
    {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(p))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto& f : files)
            Load(f, corpus);
        return;
    }
    std::ifstream f(p, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Input Mutate(const std::vector<Input>& corpus, std::mt19937_64& rng)
{
    Input in = corpus[rng() % corpus.size()];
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
            const Input& other = corpus[rng() % corpus.size()];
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
} // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    uint64_t seed = 12345;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a.rfind("--seconds=", 0) == 0)
            seconds = std::atof(a.c_str() + 10);
        else if (a.rfind("--seed=", 0) == 0)
            seed = std::strtoull(a.c_str() + 7, nullptr, 10);
        else if (std::filesystem::exists(a))
            Load(a, corpus);
    }
    if (corpus.empty())
        corpus.emplace_back();

    for (auto& in : corpus)
        RunOne(in);

    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        for (int i = 0; i < 64; ++i, ++runs)
            RunOne(Mutate(corpus, rng));
    }
    std::printf("fuzz: %zu seeds, %lu mutated inputs, no faults\n", corpus.size(), runs);
    return 0;
}

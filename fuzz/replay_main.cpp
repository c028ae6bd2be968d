// Plain driver for the fuzz targets, used where libFuzzer is not available: runs
// LLVMFuzzerTestOneInput on every file named on the command line (directories are walked),
// then, with `--mutations N`, on N byte-level mutations of each of those inputs drawn from a
// fixed seed, so every run replays the same cases.
//
//   fuzz_compile_replay [--mutations N] corpus_dir_or_file...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<std::uint8_t>& input) {
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> input, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
        switch (rng() % 4) {
            case 0:  // flip bits
                if (at < input.size()) input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // insert a byte
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(rng()));
                break;
            case 2:  // erase a byte
                if (at < input.size()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:  // duplicate a slice
                if (at < input.size()) {
                    const std::size_t len =
                        std::min<std::size_t>(1 + rng() % 16, input.size() - at);
                    std::vector<std::uint8_t> slice(
                        input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + len));
                    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(),
                                 slice.end());
                }
        }
    }
    if (input.size() > 4096) input.resize(4096);
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        const std::filesystem::path path(arg);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", arg.c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    std::mt19937 rng(12345);
    std::size_t runs = 0;
    for (const auto& file : files) {
        const std::vector<std::uint8_t> input = read_file(file);
        run(input);
        ++runs;
        for (long m = 0; m < mutations; ++m, ++runs) run(mutate(input, rng));
    }
    std::printf("replayed %zu inputs (%zu files)\n", runs, files.size());
    return files.empty() ? 1 : 0;
}

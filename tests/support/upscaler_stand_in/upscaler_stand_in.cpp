// A stand-in for the upscaler with its command line (-i input -o output -n model -s scale -m models ...), for
// failure injection in tests. It copies the input image (or every file of an input folder) to the output and
// exits 0, unless these environment variables say otherwise:
//   UPSCALER_STAND_IN_LOG        append the arguments of this run as one JSON array line to this file
//   UPSCALER_STAND_IN_SLEEP_MS   wait this long first
//   UPSCALER_STAND_IN_FAIL_IF    apply the settings below only when the arguments, joined by blanks, contain this
//   UPSCALER_STAND_IN_STDOUT     write this to standard output
//   UPSCALER_STAND_IN_STDERR     write this to standard error
//   UPSCALER_STAND_IN_NO_OUTPUT  when set, write no output file
//   UPSCALER_STAND_IN_SIGNAL     end by this signal
//   UPSCALER_STAND_IN_EXIT       exit with this code
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string option(const std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return {};
}

bool copy_images(const fs::path& input, const fs::path& output)
{
    std::error_code error;
    if (fs::is_directory(input, error)) {
        for (const auto& entry : fs::directory_iterator(input, error))
            fs::copy_file(entry.path(), output / entry.path().filename(), fs::copy_options::overwrite_existing, error);
        return !error;
    }
    return fs::copy_file(input, output, fs::copy_options::overwrite_existing, error) && !error;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* log = env("UPSCALER_STAND_IN_LOG")) {
        std::ofstream file(log, std::ios::app);
        file << nlohmann::json(args).dump() << '\n';
    }
    if (const char* sleep = env("UPSCALER_STAND_IN_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(sleep)));

    std::string joined;
    for (const auto& arg : args)
        joined += (joined.empty() ? "" : " ") + arg;
    const char* fail_if = env("UPSCALER_STAND_IN_FAIL_IF");
    bool failing = fail_if == nullptr || joined.find(fail_if) != std::string::npos;

    if (const char* text = env("UPSCALER_STAND_IN_STDOUT"); text && failing)
        std::cout << text << std::flush;
    if (const char* text = env("UPSCALER_STAND_IN_STDERR"); text && failing)
        std::cerr << text << std::flush;
    if (!(failing && env("UPSCALER_STAND_IN_NO_OUTPUT"))) {
        if (!copy_images(option(args, "-i"), option(args, "-o"))) {
            std::cerr << "stand-in: cannot copy " << option(args, "-i") << " to " << option(args, "-o") << '\n';
            return 1;
        }
    }
    if (const char* signal = env("UPSCALER_STAND_IN_SIGNAL"); signal && failing)
        std::raise(std::atoi(signal));
    if (const char* code = env("UPSCALER_STAND_IN_EXIT"); code && failing)
        return std::atoi(code);
    return 0;
}

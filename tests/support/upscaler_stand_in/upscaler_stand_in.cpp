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
//   UPSCALER_STAND_IN_PIDS       append this run's process id as one line to this file
//   UPSCALER_STAND_IN_FFMPEG     enlarge a folder's frames by the -s factor with this ffmpeg instead of copying
//   UPSCALER_STAND_IN_REFUSE_GPU refuse this -g device as the real one does ("Invalid GPU Device", exit 255)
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

#include <sys/wait.h>
#include <unistd.h>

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

// ffmpeg -i <input>/%08d.png -vf scale=iw*S:ih*S:flags=neighbor <output>/%08d.png, from an argument vector.
bool scale_images(const char* ffmpeg, const fs::path& input, const fs::path& output, const std::string& scale)
{
    std::vector<std::string> args { ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i",
        (input / "%08d.png").string(), "-vf", "scale=iw*" + scale + ":ih*" + scale + ":flags=neighbor",
        (output / "%08d.png").string() };
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* log = env("UPSCALER_STAND_IN_LOG")) {
        std::ofstream file(log, std::ios::app);
        file << nlohmann::json(args).dump() << '\n';
    }
    if (const char* pids = env("UPSCALER_STAND_IN_PIDS")) {
        std::ofstream file(pids, std::ios::app);
        file << ::getpid() << std::endl;
    }
    if (const char* sleep = env("UPSCALER_STAND_IN_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(sleep)));

    if (const char* refused = env("UPSCALER_STAND_IN_REFUSE_GPU"); refused && option(args, "-g") == refused) {
        std::cerr << "\xf0\x9f\x9a\xa8 Error: Invalid GPU Device" << std::flush;
        return 255;
    }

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
        const char* ffmpeg = env("UPSCALER_STAND_IN_FFMPEG");
        bool written = ffmpeg ? scale_images(ffmpeg, option(args, "-i"), option(args, "-o"), option(args, "-s"))
                              : copy_images(option(args, "-i"), option(args, "-o"));
        if (!written) {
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

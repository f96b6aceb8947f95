// A stand-in for the local trainer, for tests: started as the trainer's Python interpreter with the
// trainer's command line, it checks the arguments and both WAV files, prints the lines a trainer
// prints and exports a small model into the folder the test names. Its behaviour is chosen by
// "standin_mode.txt" in the trainer folder ("mode=<name>" and "export=<folder>" lines):
//   (none)      a normal run
//   exit3       prints an error and exits with 3
//   nomodel     announces a model it never writes
//   nodone      writes the model but never announces it
//   cr          ends every line with '\r' only
//   nonewline   the last line ("Done. Exported: ...") has no line end
//   slow        writes every line in two halves with a pause between them
//   hang        prints one line, then waits until it is killed
//   badutf8     prints a line that is not valid UTF-8
//   stderr      prints some lines on standard error
//   epoch00     prints only "Epoch 0/0 ..." as progress
//   big         prints 1 MiB of numbered log lines and one line of 100000 characters
//   link        announces a symbolic link to the model
//   outside     exports the model into the trainer folder instead
//   other       exports the model into the export folder as "Other.zef", whatever its name
//   garbage     exports a ".zef" file that is not a model
//   broken      writes half a model file, then exits with 5
//   brokenhang  writes half a model file, prints one line, then waits until it is killed
//   flood       waits for "standin_go.txt" in the trainer folder, then prints 200000 numbered log
//               lines (about 11 MB) as fast as the pipe takes them
//   worker      starts a worker process that outlives it (its id in "standin_worker_pid.txt")
// It writes its arguments, one per line, to "standin_args.txt" and its process id to
// "standin_pid.txt" in the trainer folder.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::string mode;
const char* lineEnd = "\n";

void put(const std::string& text, FILE* stream = stdout)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Numbered rows padded to one width, written a mebibyte or so at a time.
void putRows(const char* format, int count, std::size_t width, char pad)
{
    std::string bulk;
    for (int i = 0; i < count; ++i)
    {
        char text[64];
        std::snprintf(text, sizeof text, format, i);
        std::string row(text);
        row.resize(width, pad);
        bulk += row + lineEnd;
        if (bulk.size() > (1 << 20))
            put(std::exchange(bulk, {}));
    }
    put(bulk);
}

void line(const std::string& text, FILE* stream = stdout)
{
    if (mode == "slow")
    {
        // Half a line, a pause, the rest: the reader must put the halves together.
        const auto half = text.size() / 2;
        put(text.substr(0, half), stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        put(text.substr(half) + lineEnd, stream);
        return;
    }
    put(text + lineEnd, stream);
}

int fail(int code, const std::string& text)
{
    line("error: " + text, stderr);
    return code;
}

std::uint32_t little32(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

struct WavInfo
{
    bool ok = false;
    std::uint32_t rate = 0;
    std::uint64_t frames = 0;
};

// The rate and length of a RIFF WAVE file, from its "fmt " and "data" chunks.
WavInfo readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavInfo info;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return info;
    std::uint32_t blockAlign = 0;
    std::uint64_t dataBytes = 0;
    bool haveData = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = little32(bytes, at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 8 + 16 <= bytes.size())
        {
            info.rate = little32(bytes, at + 12);
            blockAlign = static_cast<unsigned char>(bytes[at + 20]) |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 21])) << 8;
        }
        else if (bytes.compare(at, 4, "data") == 0)
        {
            dataBytes = size;
            haveData = true;
        }
        at += 8 + size + (size & 1);
    }
    if (blockAlign == 0 || !haveData)
        return info;
    info.frames = dataBytes / blockAlign;
    info.ok = true;
    return info;
}

std::string modelText()
{
    return R"({"version": "0.7.0", "architecture": "Linear", "config": {"receptive_field": 2, "bias": false},)"
           R"( "weights": [0.25, 0.5], "sample_rate": 48000})";
}

bool writeText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 3)
        return fail(2, "expected -u and the script");
    const fs::path folder = fs::path(args[2]).parent_path();

    {
        std::ofstream out(folder / "standin_args.txt", std::ios::trunc);
        for (const auto& argument : args)
            out << argument << '\n';
        std::ofstream(folder / "standin_pid.txt", std::ios::trunc) << ::getpid() << '\n';
    }

    std::map<std::string, std::string> config;
    {
        std::ifstream in(folder / "standin_mode.txt");
        std::string text;
        while (std::getline(in, text))
        {
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            if (const auto equals = text.find('='); equals != std::string::npos)
                config[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    mode = config["mode"];
    if (mode == "cr")
        lineEnd = "\r";

    // The command line: -u, the script, then option pairs.
    if (args[1] != "-u")
        return fail(2, "the interpreter was not started unbuffered (-u)");
    if (fs::path(args[2]).filename() != "train_zef.py" || !fs::is_regular_file(args[2]))
        return fail(2, "the script is not train_zef.py in the trainer folder");
    std::map<std::string, std::string> options;
    const std::set<std::string> known{"--input", "--output", "--name",    "--epochs",
                                      "--gear",  "--tone",   "--latency", "--esr"};
    for (std::size_t i = 3; i < args.size(); i += 2)
    {
        if (!known.count(args[i]) || options.count(args[i]) || i + 1 >= args.size())
            return fail(2, "unexpected argument " + args[i]);
        options[args[i]] = args[i + 1];
    }
    for (const char* required : {"--input", "--output", "--name", "--epochs"})
        if (!options.count(required))
            return fail(2, std::string("missing ") + required);
    if (!std::regex_match(options["--epochs"], std::regex("[1-9][0-9]*")))
        return fail(2, "--epochs must be a positive whole number");
    if (options.count("--latency") && options["--latency"] != "0")
        return fail(2, "--latency must be 0");
    if (options.count("--esr") && !std::regex_match(options["--esr"], std::regex("[0-9]+\\.[0-9]{6}")))
        return fail(2, "--esr must have six decimals");
    const int epochs = std::stoi(options["--epochs"]);

    const auto input = readWav(options["--input"]);
    const auto output = readWav(options["--output"]);
    if (!input.ok || !output.ok)
        return fail(4, "could not read both WAV files");
    if (input.rate != 48000 || output.rate != 48000)
        return fail(4, "both WAV files must be 48000 Hz");
    if (input.frames != output.frames)
        return fail(4, "the WAV files differ in length");

    line("ZEF stand-in trainer");
    line("Input: " + options["--input"] + " (" + std::to_string(input.frames) + " samples)");
    const fs::path exportFolder = mode == "outside" ? folder : fs::path(config["export"]);
    fs::create_directories(exportFolder);
    fs::path model = exportFolder / (mode == "other" ? std::string("Other") : options["--name"]) += ".zef";
    if (mode == "broken" || mode == "brokenhang")
    {
        writeText(model, modelText().substr(0, 40));
        if (mode == "broken")
            return fail(5, "the trainer crashed while exporting");
        line("Training started");
        for (;;)
            ::pause();
    }
    if (mode == "worker")
    {
        const pid_t worker = ::fork();
        if (worker == 0)
        {
            // Lets go of the output, as a detached worker does, and waits to be killed.
            const int nothing = ::open("/dev/null", O_WRONLY);
            ::dup2(nothing, STDOUT_FILENO);
            ::dup2(nothing, STDERR_FILENO);
            for (;;)
                ::pause();
        }
        std::ofstream(folder / "standin_worker_pid.txt", std::ios::trunc) << worker << '\n';
    }
    if (mode == "flood")
    {
        while (!fs::exists(folder / "standin_go.txt"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        putRows("flood line %06d ", 200000, 55, '.');
    }
    if (mode == "exit3")
    {
        line("Training diverged", stderr);
        return 3;
    }
    if (mode == "hang")
    {
        line("Training started");
        for (;;)
            ::pause();
    }
    if (mode == "badutf8")
        put(std::string("Caf\xc3 \xff\xfe bytes") + lineEnd);
    if (mode == "stderr")
        for (int i = 1; i <= 3; ++i)
            line("warning: stderr line " + std::to_string(i), stderr);
    if (mode == "big")
    {
        putRows("log line %05d ", 16384, 63, 'x');
        line(std::string(100000, 'y'));
    }

    if (mode == "epoch00")
        line("Epoch 0/0 ESR 0.5000");
    else
        for (int e = 0; e < epochs; ++e)
        {
            char text[96];
            std::snprintf(text, sizeof text, "Epoch %d/%d loss %.5f ESR %.4f", e, epochs - 1, 0.1 / (e + 1),
                          0.5 / (e + 1));
            line(text);
        }
    line("Validation ESR: 0.0123 (best epoch)");

    if (mode == "garbage")
        writeText(model, "this is not a model");
    else if (mode == "link")
    {
        const auto target = exportFolder / (options["--name"] + "-target.zef");
        writeText(target, modelText());
        fs::remove(model);
        fs::create_symlink(target, model);
    }
    else if (mode != "nomodel")
        writeText(model, modelText());

    if (mode == "nodone")
        return 0;
    const std::string done = "Done. Exported: " + model.string();
    if (mode == "nonewline")
        put(done);
    else
        line(done);
    return 0;
}

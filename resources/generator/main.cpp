// Generates the factory content, seals every payload and writes it into the build folder, where
// the build embeds it. Files are written only when their content changed, so unchanged content
// does not rebuild anything.
//
//   zef_factory_generator --out <folder> --manifest <file> [--write-manifest] [--report]
//
// The manifest lists the generated file names, one a line; the build reads it to know the files
// before they exist. The generator fails when its content and the manifest disagree.

#include "content_checks.h"
#include "factory_catalogue.h"

#include "engine/factory_payload.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool writeIfChanged(const fs::path& path, const std::string& bytes)
{
    // Unchanged bytes leave the file and its timestamp untouched, so the build sees nothing new.
    // The return value tells whether a write happened.
    if (fs::exists(path) && readFile(path) == bytes)
        return false;
    // New bytes go to path + ".tmp" and are then renamed over path, so a failed write leaves the
    // old file in place. The inner scope closes the stream before the rename.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The state is checked after the write. On failure the .tmp file remains and the exception
        // reaches main, which exits with 1.
        if (!stream)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
    return true;
}

std::vector<std::string> readManifest(const fs::path& path)
{
    std::vector<std::string> names;
    std::ifstream stream(path);
    for (std::string line; std::getline(stream, line);)
    {
        // Stripping a trailing carriage return lets a manifest with CRLF line ends read the same.
        // Empty lines are skipped, and a missing file gives an empty list, which then fails the
        // comparison.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}
} // namespace

int main(int argc, char** argv)
{
    fs::path outFolder;
    fs::path manifest;
    bool writeManifest = false;
    bool report = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // A flag that takes a value consumes the next argument. If such a flag comes last with
        // nothing after it, it falls through to "unknown argument" and exits with 2.
        if (argument == "--out" && i + 1 < argc)
            outFolder = argv[++i];
        else if (argument == "--manifest" && i + 1 < argc)
            manifest = argv[++i];
        else if (argument == "--write-manifest")
            writeManifest = true;
        else if (argument == "--report")
            report = true;
        else
        {
            std::cerr << "unknown argument " << argument << "\n";
            return 2;
        }
    }
    if (outFolder.empty() || manifest.empty())
    {
        std::cerr << "usage: zef_factory_generator --out <folder> --manifest <file> [--write-manifest] "
                     "[--report]\n";
        return 2;
    }

    try
    {
        const auto resources = factoryResources();

        // Checks run before the manifest step and before any file is written, so bad content
        // leaves the output folder untouched.
        const auto problems = checkFactoryContent(resources);
        for (const auto& problem : problems)
            std::cerr << "factory content: " << problem << "\n";
        if (!problems.empty())
            return 1;

        std::vector<std::string> names;
        for (const auto& resource : resources)
            names.push_back(resource.fileName);
        // With --write-manifest the list is written first and then read back, so the comparison
        // below still runs and passes.
        if (writeManifest)
        {
            std::ofstream stream(manifest, std::ios::trunc);
            for (const auto& name : names)
                stream << name << "\n";
        }
        const auto listed = readManifest(manifest);
        // Both the sets and the counts are compared. The set ignores order, and the count catches
        // duplicates: a listed {a, a} against a generated {a} gives equal sets but sizes 2 and 1.
        if (std::set<std::string>(listed.begin(), listed.end()) !=
                std::set<std::string>(names.begin(), names.end()) ||
            listed.size() != names.size())
        {
            std::cerr << "factory content: " << manifest.string()
                      << " does not list the generated files; run with --write-manifest\n";
            return 1;
        }

        fs::create_directories(outFolder);
        size_t written = 0;
        size_t total = 0;
        for (const auto& resource : resources)
        {
            // Each plain content is sealed on its own. total sums every sealed size, including
            // files that were not rewritten.
            const auto sealed = FactoryPayload::seal(std::span(
                reinterpret_cast<const unsigned char*>(resource.plain.data()), resource.plain.size()));
            total += sealed.size();
            if (writeIfChanged(outFolder / resource.fileName, std::string(sealed.begin(), sealed.end())))
                ++written;
            // The report measures each capture again, loading its model a second time.
            if (report && resource.kind == ResourceKind::capture)
                std::cout << resource.fileName << "  level " << captureSineLevel(resource.plain, 440.0, 0.1)
                          << "\n";
        }
        std::cout << "factory content: " << resources.size() << " payloads, " << total << " bytes, "
                  << written << " rewritten\n";
    }
    catch (const std::exception& error)
    {
        std::cerr << "factory content: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

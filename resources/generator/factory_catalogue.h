#pragma once

#include <string>
#include <vector>

// Everything the factory content holds, by file name: the captures (members of gain sweeps, the
// built-in drive sweep and variants, amplifiers), the cabinet impulse response at three rates and
// the presets. The file names are the names the program looks for; the build embeds each file as
// a resource named after it.

enum class ResourceKind
{
    capture,
    impulseResponse,
    preset
};

struct FactoryResource
{
    std::string fileName;
    ResourceKind kind = ResourceKind::capture;
    std::string plain; // the content before sealing (model JSON, WAV bytes, preset JSON)
    std::string sweep; // the device whose gain sweep the capture belongs to; empty otherwise
    int gain = -1;     // its gain setting, 0 to 100
};

// The drive pedals whose gain sweeps are embedded ("PDL_" + name + " - G" + gain + ".zefx").
[[nodiscard]] const std::vector<std::string>& embeddedPedalNames();

// The whole factory content, in a fixed order.
[[nodiscard]] std::vector<FactoryResource> factoryResources();

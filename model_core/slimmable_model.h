#pragma once

#include <vector>

namespace zef
{
// A second interface beside DSP for models that can trade quality for processing cost at run time.
// The host finds it by a dynamic cast on the model and drives it from the quality setting.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    // Not the audio thread: selects the form for a size in [0, 1] (1 is full quality). Guards itself
    // against a concurrent process.
    virtual void set_slimmable_size(double size) = 0;
    // The sorted sizes in (0, 1) at which the model changes form.
    [[nodiscard]] virtual std::vector<double> size_breakpoints() const = 0;
};
} // namespace zef

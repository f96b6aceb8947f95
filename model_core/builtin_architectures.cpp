// The built-in architectures and their registration. The loaders call
// register_builtin_config_parsers, which keeps this file (and its static registrars) linked in.
#include "model_core/dsp.h"

#include "model_core/container_model.h"
#include "model_core/convnet.h"
#include "model_core/linear.h"
#include "model_core/lstm.h"
#include "model_core/wavenet_config.h"

#include <mutex>
#include <string>
#include <utility>

namespace zef
{
namespace
{
struct BuiltinArchitecture
{
    std::string name;
    ConfigParser parser;
};

// Every built-in architecture, one row each, in registration order. The fill-in below walks the
// same rows; it only adds names that are missing, so its order makes no difference.
const BuiltinArchitecture builtin_architectures[] = {
    {"Linear", linear::parse_config},   {"SlimmableContainer", container::parse_config},
    {"ConvNet", convnet::parse_config}, {"LSTM", lstm::parse_config},
    {"WaveNet", wavenet::parse_config},
};

// Registers every row during static initialisation, in table order.
struct StaticRegistrars
{
    StaticRegistrars()
    {
        for (const auto& architecture : builtin_architectures)
            const ConfigParserRegistrar registrar(architecture.name, architecture.parser);
    }
};
const StaticRegistrars static_registrars;
} // namespace

void register_builtin_config_parsers()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       auto& registry = ConfigParserRegistry::instance();
                       for (const auto& architecture : builtin_architectures)
                           if (!registry.has_parser(architecture.name))
                               registry.register_parser(architecture.name, architecture.parser);
                   });
}
} // namespace zef

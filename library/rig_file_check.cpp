/*
 * Decides whether a rig file, or the raw bytes of one, can really be played. Cabinet impulse
 * responses go to the impulse-response reader, and anything else must load as a model with no
 * error text. Bytes are first written to a temporary file with the matching extension.
 */
#include "library/rig_file_check.h"

#include "engine/cab_ir_loader.h"
#include "engine/zef_model_processor.h"

namespace Library
{

bool isPlayableRigFile(const juce::File& file, bool isCab)
{
    if (isCab)
        return CabIrLoader::isReadableImpulseResponse(file);
    Model::ZefModelProcessor model;
    return model.loadModelFile(file.getFullPathName()).isEmpty();
}

bool isPlayableRigData(const juce::String& fileName, const juce::MemoryBlock& data)
{
    const bool isCab = fileName.endsWithIgnoreCase(".wav");
    // Only names ending in ".wav" or ".zef", in any case, are checked; any other name is refused
    // before anything is written.
    if (!isCab && !fileName.endsWithIgnoreCase(".zef"))
        return false;
    // Checked as a file, so every reader's own limits apply.
    const juce::TemporaryFile temporary(isCab ? ".wav" : ".zef");
    // The temporary file is deleted when it leaves scope, after the check has read it.
    return temporary.getFile().replaceWithData(data.getData(), data.getSize()) &&
           isPlayableRigFile(temporary.getFile(), isCab);
}

} // namespace Library

#pragma once

// A real processor with its editor, the page bridge running without a web view; every script the
// editor sends to the page is recorded.
#include "editor/plugin_editor.h"
#include "library/library_folders.h"
#include "processor/plugin_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class EditorFixture : public ::testing::Test
{
protected:
    // Each test starts from an empty library, whatever an earlier test in this process filed; a test's
    // own SetUp may then write settings before the processor is made.
    EditorFixture() { EXPECT_TRUE(Library::appDataFolder().deleteRecursively()); }

    void SetUp() override
    {
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::bridgeOnly;
        processor = std::make_unique<ZefPluginProcessor>();
        editor = std::make_unique<ZefPluginEditor>(*processor);
        ASSERT_NE(editor->getPageBridge(), nullptr);
        editor->stopTimer(); // ticks are driven by the tests
        editor->getPageBridge()->setScriptObserver([this](const juce::String& script)
                                                   { scripts.push_back(script); });
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        ZefPluginEditor::pageViewMode = ZefPluginEditor::PageViewMode::webView;
    }

    void emit(const juce::String& id, const juce::var& payload = juce::var(new juce::DynamicObject()))
    {
        editor->getPageBridge()->dispatchEvent(id, payload);
    }

    [[nodiscard]] static juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* result = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            result->setProperty(key, value);
        return juce::var(result);
    }

    [[nodiscard]] float realValue(const char* id) const
    {
        auto* parameter = processor->parameterState.apvts.getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    }

    // Scripts that call the page function `name`.
    [[nodiscard]] std::vector<juce::String> callsOf(const juce::String& name) const
    {
        std::vector<juce::String> found;
        for (const auto& script : scripts)
        {
            if (script.startsWith("if (typeof " + name + " === 'function')"))
                found.push_back(script);
        }
        return found;
    }

    // The payload of a page call "if (typeof f === 'function') { f(<payload>); }".
    [[nodiscard]] static juce::var payloadOf(const juce::String& script)
    {
        const auto open = script.indexOf("{ ") + 2;
        const auto start = script.indexOfChar(open, '(') + 1;
        return juce::JSON::parse(script.substring(start, script.lastIndexOf("); }")));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<ZefPluginProcessor> processor;
    std::unique_ptr<ZefPluginEditor> editor;
    std::vector<juce::String> scripts;
};

// Runs a script in Node with the given text file as its argument; returns standard output, or
// nothing when Node is missing. The script reads the text with fs.readFileSync(process.argv[2]).
inline juce::String runNode(const juce::String& script, const juce::String& text, bool& nodeFound)
{
    const auto node = juce::File("/usr/bin/node").existsAsFile() ? juce::File("/usr/bin/node")
                                                                 : juce::File("/usr/local/bin/node");
    nodeFound = node.existsAsFile();
    if (!nodeFound)
        return {};
    const juce::TemporaryFile scriptFile(".js");
    const juce::TemporaryFile textFile(".txt");
    scriptFile.getFile().replaceWithText(script);
    textFile.getFile().replaceWithText(text);
    juce::ChildProcess child;
    if (!child.start(juce::StringArray{node.getFullPathName(), scriptFile.getFile().getFullPathName(),
                                       textFile.getFile().getFullPathName()}))
        return {};
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(10000);
    return output;
}

/*
 * Covers both directions between a web UI and its host. Inward, a command arrives as one JSON
 * line, CommandQueue checks it and leaves the execution to the main loop, and the plug-in answers
 * through the CommandDelegate, which writes a JSON output line. Outward, LocalStorageScript
 * encodes a storage write, and WebView applies it to LocalStorage and writes a line for it. Output
 * and storage are shared objects, so tests look at captured lines by position, and a command's
 * result can be seen only after the main loop has run.
 */
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/WebView.h"

namespace platform {
namespace {

using nlohmann::json;

// Answers "echo" with its arguments, keeping the callback when the first argument says so.
class EchoPlugin : public Plugin {
public:
    bool execute(const InvokedUrlCommand& command) override {
        // Returning false reports an unknown action, which ends in the "has no action" console
        // message instead of a result line.
        if (command.methodName != "echo") return false;
        auto result = PluginResult::resultWithStatus(PluginResult::Status::ok, command.arguments);
        // Set before sending, because the delegate goes by this flag to decide whether the
        // callback stays open.
        result.keepCallback = command.argumentAtIndex(0) == "keep";
        commandDelegate->sendPluginResult(result, command.callbackId);
        return true;
    }
};

class WebShell : public ::testing::Test {
protected:
    // Members are initialised before this body runs, in the order of their declaration below: the
    // environment exists before capturing starts, and the queue exists before a plug-in is
    // registered.
    WebShell() {
        JsonLineOutput::shared().startCapture();
        queue->registerPlugin("Echo", std::make_shared<EchoPlugin>());
    }
    TestEnvironment env;
    std::shared_ptr<WebView> webView = std::make_shared<WebView>();
    // Uses webView in its initialiser, so it has to stay declared after it.
    std::shared_ptr<CommandQueue> queue = std::make_shared<CommandQueue>(std::make_shared<CommandDelegate>(), webView);
    std::vector<json> lines() const { return JsonLineOutput::shared().capturedLines(); }
};

TEST_F(WebShell, CommandsReachTheirPluginOnTheMainLoop) {
    ASSERT_TRUE(queue->handleLine(R"({"callbackId": "c1", "service": "Echo", "action": "echo", "arguments": ["keep", 2]})"));
    EXPECT_TRUE(lines().empty()) << "run on the main loop, not on the reader's thread";
    RunLoop::main().runPending();
    ASSERT_EQ(lines().size(), 1u);
    // The inner {"keep", 2} becomes an array, because its elements are not themselves key-value
    // pairs; the outer braces hold such pairs and become an object.
    EXPECT_EQ(lines()[0], (json{{"callbackId", "c1"}, {"status", "OK"}, {"message", {"keep", 2}}, {"keepCallback", true}}));
}

TEST_F(WebShell, LinesThatAreNoCommandAreRefusedWithOneLine) {
    // Besides text that is no JSON object, this covers a callbackId that is missing, a number or
    // empty, and arguments given as an object instead of an array.
    const char* refused[] = {
        "not json",
        "[]",
        R"({"service": "Echo", "action": "echo"})",
        R"({"callbackId": 5, "service": "Echo", "action": "echo"})",
        R"({"callbackId": "c", "service": "Echo", "action": "echo", "arguments": {}})",
        R"({"callbackId": "", "service": "Echo", "action": "echo"})",
    };
    for (const char* line : refused) {
        // A new capture for each line makes the count of one belong to that line alone.
        Console::Capture console;
        EXPECT_FALSE(queue->handleLine(line)) << line;
        EXPECT_EQ(console.lines().size(), 1u) << line;
    }
    // The brackets balance, so this is well-formed JSON whose sheer depth is the strain on a
    // parser.
    std::string deep(10000, '[');
    EXPECT_FALSE(queue->handleLine(deep + std::string(10000, ']')));

    Console::Capture console;
    // Both lines have the right form but name a plug-in or an action that does not exist. The
    // console tells of it and the web UI gets no result line.
    queue->handleLine(R"({"callbackId": "c", "service": "Nobody", "action": "echo"})");
    queue->handleLine(R"({"callbackId": "c", "service": "Echo", "action": "shout"})");
    RunLoop::main().runPending();
    EXPECT_TRUE(console.contains("no plug-in \"Nobody\""));
    EXPECT_TRUE(console.contains("has no action \"shout\""));
    EXPECT_TRUE(lines().empty());
}

TEST_F(WebShell, NestingIsCountedByStructureNotByBracketsInTexts) {
    // Leaves the arguments array open, so a test appends a value and then "]}" to complete the
    // line.
    const std::string lead = R"({"callbackId": "c1", "service": "Echo", "action": "echo", "arguments": [)";
    const std::string deepLines[] = {
        lead + testing::deepJsonHidingBrackets(100000) + "]}",
        lead + testing::deepJson(100000) + "]}",
    };
    for (const auto& line : deepLines) {
        Console::Capture console;
        // The failure message is cut to 100 characters because the line itself is enormous.
        EXPECT_FALSE(queue->handleLine(line)) << line.substr(0, 100);
        ASSERT_EQ(console.lines().size(), 1u) << line.substr(0, 100);
        EXPECT_TRUE(console.contains("Refused a web UI line: nested too deeply")) << console.lines()[0];
    }
    RunLoop::main().runPending();
    EXPECT_TRUE(lines().empty());

    // Wide and shallow, or with brackets only inside its texts: a command like any other.
    std::string extras;
    // Builds "k0": {"on": true}, "k1": {"on": true} and so on, with a comma before all but the
    // first. Seventy objects open in total, yet the finished command nests just five deep:
    // command, arguments, first argument, extras, entry. Counting brackets without closing them
    // off would refuse it.
    for (int i = 0; i < 70; ++i) extras += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\": {\"on\": true}";
    ASSERT_TRUE(queue->handleLine(R"({"callbackId": "c2", "service": "Echo", "action": "echo", "arguments": [{"action": "X", "extras": {)" +
                                  extras + "}}]}"));
    // A hundred brackets inside one text add nothing to the depth, which stays at two.
    ASSERT_TRUE(queue->handleLine(lead + "\"" + std::string(100, '[') + "\"]}"));
    RunLoop::main().runPending();
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0]["message"][0]["extras"].size(), 70u);
    EXPECT_EQ(lines()[1]["message"][0], std::string(100, '['));
}

TEST_F(WebShell, AResultWithoutKeepCallbackClosesItsCallback) {
    auto delegate = queue->commandDelegate();
    // keepCallback is left at its default here, so this first result closes "c9". The later one
    // goes to the console and adds no output line.
    delegate->sendPluginResult(PluginResult::resultWithStatus(PluginResult::Status::ok, "first"), "c9");
    Console::Capture console;
    delegate->sendPluginResult(PluginResult::resultWithStatus(PluginResult::Status::error, "late"), "c9");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0]["message"], "first");
    EXPECT_TRUE(console.contains("closed callback c9"));

    auto open = PluginResult::resultWithStatus(PluginResult::Status::ok, json{{"Action", "ACTION_TRIP_STOP"}});
    open.keepCallback = true;
    delegate->sendPluginResult(open, "listener");
    delegate->sendPluginResult(open, "listener");
    // One line from "c9" and two from "listener", whose flag keeps it open after both results.
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_FALSE(delegate->isClosed("listener"));
}

TEST_F(WebShell, ResultsFromManyThreadsLeaveWholeLines) {
    auto delegate = queue->commandDelegate();
    std::vector<std::thread> senders;
    // t is captured by value because the loop goes on changing it while the threads run. It
    // selects the letter and the callback, so mixed output would show up as broken lines.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([delegate, t] {
            for (int i = 0; i < 50; ++i) {
                auto result = PluginResult::resultWithStatus(PluginResult::Status::ok, std::string(200, static_cast<char>('a' + t)));
                // Without this the first result would close each thread's callback, leaving 4
                // lines instead of 4 times 50.
                result.keepCallback = true;
                delegate->sendPluginResult(result, "thread" + std::to_string(t));
            }
        });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(lines().size(), 200u);  // each parses back whole
}

TEST_F(WebShell, ValuesReachLocalStorageUnchangedThroughTheScriptEncoder) {
    // The values try to end the string literal, the statement or an enclosing script element. The
    // bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which JSON allows raw in a string but
    // older JavaScript treats as line ends.
    const char* values[] = {
        "https://b.example.invalid/gamify/api",
        "a \"quote\" and a \\ backslash",
        "two\nlines\r\tand a tab",
        "\");alert(1);(\"",
        "</script><script>alert(1)</script>",
        "line\xE2\x80\xA8separator and paragraph\xE2\x80\xA9separator",
        "\xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\x97",
        "",
    };
    for (const char* value : values) {
        const auto script = LocalStorageScript::setItem("KEY", value);
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << "separators travel escaped: " << value;
        EXPECT_EQ(script.find('\n'), std::string::npos) << value;
        ASSERT_TRUE(webView->evaluateJavaScript(script)) << script;
        EXPECT_EQ(LocalStorage::shared().getItem("KEY"), value);
    }
    // The script carries a bare true without quotes, while the storage holds it as the text
    // "true".
    EXPECT_TRUE(webView->evaluateJavaScript(LocalStorageScript::setItemBoolean("requestedCode", true)));
    EXPECT_EQ(LocalStorage::shared().getItem("requestedCode"), "true");
    EXPECT_EQ(lines().back(), (json{{"evaluate", "localStorage.setItem(\"requestedCode\", true);"}}));
}

// A write built once is taken without reading its script again: the storage and the output line
// must be what the same script evaluated as text gives, byte for byte.
TEST_F(WebShell, ABuiltWriteLeavesWhatItsScriptEvaluatedAsTextLeaves) {
    struct Case {
        const char* key;
        std::string value;
    };
    // The two routes must also agree on bytes that are not UTF-8, on a key that itself needs
    // escaping and on an empty value.
    const Case cases[] = {
        {"BASE_URL_OVERRIDE", "https://b.example.invalid/gamify/api"},
        {"KEY", "a \"quote\", a \\ backslash,\ttab and\nline"},
        {"KEY", "line\xE2\x80\xA8separator"},
        {"KEY", "not UTF-8 \xFF\xC3"},
        {"app-token", "4f1c2a9e-0000-4000-8000-00000000abcd"},
        {"\xE2\x80\xA9key\"", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(webView->evaluateJavaScript(LocalStorageScript::setItem(c.key, c.value))) << c.key;
        // Declared with plain auto, so this is a copy that the removal and the later writes do not
        // change.
        const auto asText = LocalStorage::shared().items();
        // Without the removal, the item left by the text route would satisfy the comparison even
        // if the built write did nothing.
        ASSERT_TRUE(LocalStorage::shared().removeItem(c.key));
        const auto built = LocalStorageScript::build(c.key, c.value);
        EXPECT_EQ(built.script(), LocalStorageScript::setItem(c.key, c.value));
        ASSERT_TRUE(webView->evaluateJavaScript(built)) << c.key;
        // A built write is not used up by its first evaluation. The second one leaves the storage
        // the same but still gives an output line.
        ASSERT_TRUE(webView->evaluateJavaScript(built)) << "taken again: " << c.key;
        EXPECT_EQ(LocalStorage::shared().items(), asText) << c.key;
    }
    ASSERT_TRUE(webView->evaluateJavaScript(LocalStorageScript::buildBoolean("requestedCode", true)));
    EXPECT_EQ(LocalStorage::shared().getItem("requestedCode"), "true");

    const auto captured = lines();
    // Each case gives three lines, text, built and built again, at 3i, 3i + 1 and 3i + 2; the
    // boolean adds the last. Six cases make 19, which also shows that removeItem writes no line.
    ASSERT_EQ(captured.size(), 3 * std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(captured[3 * i + 1].dump(), captured[3 * i].dump()) << cases[i].key;
        EXPECT_EQ(captured[3 * i + 2].dump(), captured[3 * i].dump()) << cases[i].key;
    }
    EXPECT_EQ(captured.back(), (json{{"evaluate", "localStorage.setItem(\"requestedCode\", true);"}}));
}

TEST_F(WebShell, OnlyTheOneWriteShapeIsEvaluated) {
    const char* refused[] = {
        "alert(1)",
        "",
        "localStorage.setItem(\"a\", \"b\"); alert(1)",
        "localStorage.setItem(\"a\", \"b\");localStorage.setItem(\"c\", \"d\");",
        "localStorage.setItem('a', 'b');",
        "localStorage.setItem(\"a\",\"b\");",
        " localStorage.setItem(\"a\", \"b\");",
        "localStorage.setItem(\"a\", \"b\")",
        "localStorage.setItem(\"a\", b);",
        "localStorage.setItem(\"a\", \"b\" + x);",
        "localStorage.setItem(\"a\", 1);",
        "localStorage.setItem(\"a\", \"unterminated);",
        "localStorage.setItem(\"a\", \"raw\nbreak\");",
        "localStorage.setItem(\"a\", \"raw\xE2\x80\xA8separator\");",
        "localStorage.setItem(\"a\", \"\\/ is not how the encoder writes /\");",
        "localStorage.setItem(\"a\", \"\\u0041\");",
        "localStorage.setItem(\"a\", \"\\ud800\");",
        "localStorage.setItem(\"a\", \"\xFF\");",
        "localStorage.clear();",
        "localStorage.removeItem(\"a\");",
    };
    for (const char* script : refused) {
        Console::Capture console;
        EXPECT_FALSE(webView->evaluateJavaScript(script)) << script;
        EXPECT_TRUE(console.contains("refused")) << script;
    }
    // A refused script leaves no trace: no output line, and no item even where the text begins
    // with a well-formed write.
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(LocalStorage::shared().getItem("a").has_value());
}

TEST_F(WebShell, TheOutputLineMasksTokenValues) {
    ASSERT_TRUE(webView->evaluateJavaScript(LocalStorageScript::setItem("app-token", "4f1c2a9e-0000-4000-8000-00000000abcd")));
    ASSERT_TRUE(webView->evaluateJavaScript(LocalStorageScript::setItem("app_token", "4f1c2a9e-0000-4000-8000-00000000abcd")));
    ASSERT_TRUE(webView->evaluateJavaScript(LocalStorageScript::setItem("BASE_URL_OVERRIDE", "https://b.example.invalid")));
    EXPECT_EQ(LocalStorage::shared().getItem("app-token"), "4f1c2a9e-0000-4000-8000-00000000abcd") << "stored whole";
    ASSERT_EQ(lines().size(), 3u);
    // Searching for the start of the value in all three lines catches a partly masked token as
    // well as a whole one.
    for (const auto& line : lines()) EXPECT_EQ(line.dump().find("4f1c2a9e"), std::string::npos) << line.dump();
    // The key stays readable and a run of eight asterisks replaces the value, so its length does
    // not show. The address in the third line is not masked.
    EXPECT_EQ(lines()[0]["evaluate"], "localStorage.setItem(\"app-token\", \"********\");");
    EXPECT_EQ(lines()[2]["evaluate"], "localStorage.setItem(\"BASE_URL_OVERRIDE\", \"https://b.example.invalid\");");
}

TEST_F(WebShell, LocalStorageOutlivesTheProcess) {
    LocalStorage::shared().setItem("DEVICE_LOCALE_KEY", "fr");
    LocalStorage::resetForTests();  // a new run
    // The reset dropped what was in memory, so this answer comes from the file that setItem had
    // already written.
    EXPECT_EQ(LocalStorage::shared().getItem("DEVICE_LOCALE_KEY"), "fr");
    EXPECT_TRUE(FileManager::fileExists(LocalStorage::path()));
}

TEST_F(WebShell, AStorageFileNestedTooDeeplyIsUnreadable) {
    // A good entry stands before the deep one. The file is taken or rejected as a whole, so "fr"
    // must not be salvaged from it.
    const std::string stored = R"({"DEVICE_LOCALE_KEY": "fr", "deep": )";
    for (const auto& deep : {testing::deepJsonHidingBrackets(100000), testing::deepJson(100000)}) {
        // The folder may not exist yet on the first pass and does on the second; neither may be
        // reported as an error.
        ASSERT_FALSE(FileManager::createDirectory(LocalStorage::path().parent_path()));
        ASSERT_FALSE(FileManager::writeAtomically(LocalStorage::path(), stored + deep + "}"));
        LocalStorage::resetForTests();
        // Started after the reset and before the first use of the storage, which is when the file
        // is read and the message written.
        Console::Capture console;
        EXPECT_EQ(LocalStorage::shared().getItem("DEVICE_LOCALE_KEY"), std::nullopt);
        EXPECT_TRUE(console.contains("The web UI's local storage file is unreadable: starting empty"));
    }
}

TEST_F(WebShell, AnUnchangedItemLeavesTheStorageFileAsItIs) {
    // A write replaces the file and so changes its inode number, which makes a skipped write
    // visible. 0 means that there is no file.
    auto inode = [] {
        struct stat st {};
        return ::stat(LocalStorage::path().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_TRUE(LocalStorage::shared().setItem("BASE_URL_OVERRIDE", "http://127.0.0.1:1/gamify/api"));
    const auto written = inode();
    ASSERT_NE(written, 0u);
    EXPECT_TRUE(LocalStorage::shared().setItem("BASE_URL_OVERRIDE", "http://127.0.0.1:1/gamify/api"));
    EXPECT_EQ(inode(), written) << "the same value: the file was not written again";
    EXPECT_TRUE(LocalStorage::shared().setItem("BASE_URL_OVERRIDE", "http://127.0.0.1:2/gamify/api"));
    EXPECT_NE(inode(), written);
    LocalStorage::resetForTests();
    EXPECT_EQ(LocalStorage::shared().getItem("BASE_URL_OVERRIDE"), "http://127.0.0.1:2/gamify/api");
}

TEST_F(WebShell, LoadStartsThenFinishesWhenThePageHasLoaded) {
    std::vector<std::string> seen;
    webView->onLoadStart = [&] { seen.push_back("start"); };
    webView->onLoadFinish = [&] { seen.push_back("finish"); };
    webView->load("index.html");
    RunLoop::main().runPending();
    // Running the loop delivers "start" but does not end the load; that waits for finishLoad().
    EXPECT_TRUE(webView->isLoading());
    webView->finishLoad();
    webView->finishLoad();  // once only
    RunLoop::main().runPending();
    // Reloading starts the same page again, which gives a second "start". No "finish" follows
    // because finishLoad() is not called after it.
    webView->reload();
    RunLoop::main().runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "finish", "start"}));
    EXPECT_EQ(webView->url(), "index.html");
}

}  // namespace
}  // namespace platform

// An interrupt at each check point of a conversion: a real SIGTERM, sent when the run
// reaches the point, ends the run there with nothing published and exit status 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/zevo/app.h"
#include "common/base64.h"
#include "common/context.h"
#include "support/hostile_files.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using zevo::testing::ReadFileBytes;
using zevo::testing::ScratchDir;
using zevo::testing::WriteFileBytes;

namespace {

// The check point to interrupt at, and whether the signal went out.
std::atomic<const char*> target{nullptr};
std::atomic<bool> sent{false};

// Sends one SIGTERM at the target point and waits (at most 2 seconds) until the run's
// context has taken it, as a signal arriving just then would be.
void SignalAt(const zevo::common::Context& ctx, std::string_view where) {
    const char* t = target.load();
    if (t == nullptr || where != t || sent.exchange(true)) return;
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 200 && !ctx.Canceled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A book that reaches every check point: two sections, the first with enough
// paragraphs for the checks made every few thousand, a note, and two pictures.
std::string Book() {
    const std::string png = zevo::common::base64::Encode(ReadFileBytes(ZEVO_TEST_FIXTURES "/images/png-rgb8.png"));
    std::string b =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">"
        "<description><title-info><author><first-name>Ann</first-name><last-name>Writer</last-name></author>"
        "<book-title>Stopped</book-title><lang>en</lang></title-info><document-info>"
        "<id>0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a07</id></document-info></description>"
        "<body><section><title><p>One</p></title><image l:href=\"#a.png\"/>"
        "<p>See<a l:href=\"#n1\" type=\"note\">1</a>.</p>";
    for (int i = 0; i < 9000; ++i) b += "<p>Line " + std::to_string(i) + ".</p>";
    b += "</section><section><title><p>Two</p></title><image l:href=\"#b.png\"/><p>End.</p></section></body>"
         "<body name=\"notes\"><section id=\"n1\"><p>A note.</p></section></body>"
         "<binary id=\"a.png\" content-type=\"image/png\">" + png + "</binary>"
         "<binary id=\"b.png\" content-type=\"image/png\">" + png + "</binary></FictionBook>\n";
    return b;
}

class Interrupt : public ::testing::Test {
protected:
    Interrupt() {
        WriteFileBytes(dir_ / "book.fb2", Book());
        const std::string quiet = "logging:\n  console:\n    level: none\n  file:\n    level: none\n";
        WriteFileBytes(dir_ / "quiet.yaml", quiet);
        for (const char* mode : {"external", "embedded"})
            WriteFileBytes(dir_ / (std::string(mode) + ".yaml"),
                           quiet + "document:\n  images:\n    markdown: " + mode + "\n");
        fs::create_directories(dir_ / "tmp");
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.Path());
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        zevo::common::SetCheckPointHook(&SignalAt);
    }
    ~Interrupt() override {
        zevo::common::SetCheckPointHook(nullptr);
        target = nullptr;
        fs::current_path(old_cwd_);
        if (old_tmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }

    // Runs the program on the book into out/ and returns its exit status, or -1 when
    // it did not end within 60 seconds: only a hang takes that long, while a busy
    // machine can slow an honest run to a few seconds. The run has a thread of its own; the signals are
    // blocked here first, as the program's own main thread has them blocked.
    int Convert(const std::string& format, const std::string& config = "quiet.yaml") {
        std::vector<std::string> args = {"zevo", "--config", config, "convert", "--to", format, "book.fb2", "out"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old);
        int status = -1;
        const bool ended = zevo::testing::FinishesWithin(std::chrono::seconds(60), [&] {
            status = zevo::cmd::Main(static_cast<int>(args.size()), argv.data());
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ended ? status : -1;
    }
    std::vector<std::string> Listing(const std::string& rel) const {
        std::vector<std::string> out;
        if (!fs::exists(dir_ / rel)) return out;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / rel)) out.push_back(e.path().filename().string());
        return out;
    }

    ScratchDir dir_;
    fs::path old_cwd_;
    std::string old_tmpdir_;
};

TEST_F(Interrupt, SignalAtEachCheckPointPublishesNothingAndFails) {
    struct Case {
        const char* point;
        const char* format;
        const char* config = "quiet.yaml";
    };
    const Case cases[] = {
        {"xml.read", "epub2"},        {"prepare.read", "epub2"},
        {"prepare.parse", "epub2"},   {"prepare.normalize", "epub2"},
        {"prepare.image", "epub2"},   {"epub.chapter", "epub2"},
        {"epub.blocks", "epub3"},     {"epub.write", "epub2"},
        {"zip.entry", "kepub"},       {"zip.close", "epub2"},
        {"publish", "epub2"},         {"text.unit", "txt"},
        {"text.blocks", "md"},        {"text.image", "md", "external.yaml"},
        {"text.image", "md", "embedded.yaml"}, {"publish", "md", "external.yaml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.format + " " + c.config);
        target = c.point;
        sent = false;
        EXPECT_EQ(Convert(c.format, c.config), 1);
        EXPECT_TRUE(sent) << "the run never reached the check point";
        EXPECT_EQ(Listing("out"), std::vector<std::string>{});
        EXPECT_EQ(Listing("tmp"), std::vector<std::string>{});
    }

    // Without a signal the same book converts.
    target = nullptr;
    EXPECT_EQ(Convert("epub2"), 0);
    EXPECT_EQ(Listing("out").size(), 1u);
}

}  // namespace

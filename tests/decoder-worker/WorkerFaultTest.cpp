// A decode worker that is broken, stuck or compromised never hurts the host: each of its
// faults makes one frame "nothing found" with one log line, the worker is ended and reaped,
// nothing waits past its deadline, and repeated deaths back off.
#include "WorkerTestSupport.h"

#include "LogFolder.h"
#include "StderrCapture.h"
#include "TestPictures.h"

#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"
#include "log/Logger.h"
#include "platform/Platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Checked only for its absence: a worker that keeps dying must never be logged as one that cannot
// be had. The comparison is with the whole text, so it has to match the logged line exactly.
const char* const kUnavailableLine = "Decode worker unavailable, decoding in-process";
// Far above every real figure: these bound a hang, they do not time anything.
constexpr double kGenerousSeconds = 5.0;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

cv::Mat Qr(const std::wstring& text) {
    return vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, text);
}

// Sets what the next started worker will be, so call it before anything starts one. A failed
// ASSERT here leaves only this function; the calling test goes on.
void UseFakeWorker(const std::string& mode) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
    ASSERT_EQ(setenv("VINDREL_FAKE_WORKER_MODE", mode.c_str(), 1), 0);
}

// Log texts of the decoder that mention the worker.
std::vector<std::string> WorkerLines(const vtest::LogFolder& logs) {
    std::vector<std::string> lines;
    // Keeps log order and drops the decoder's other lines, so a test can count lines about the
    // worker without counting ordinary decoding messages.
    for (const std::string& text : logs.TextsOf("DecodeBarcode::decode")) {
        if (text.find("Decode worker") != std::string::npos) {
            lines.push_back(text);
        }
    }
    return lines;
}

// One frame to a worker in a given state; the frame must come back as nothing found,
// soon, with one log line saying what happened, and the worker must be gone and reaped.
void ExpectOneFaultyFrame(const vtest::LogFolder& logs, const std::string& expectedLine) {
    // The caller must have chosen the fake worker's mode and enabled the logger, and the log
    // folder must hold no earlier worker line, since exactly one is expected. The worker is
    // brought up before the clock starts, which keeps its start out of the measured time and lets
    // its id be noted while it still exists.
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    const long worker = vindrel::DecodeWorkerIdForTesting();
    ASSERT_GT(worker, 0);
    // Capture begins after the worker is up, so it covers just the one faulty frame, which must
    // write nothing to the host's standard error.
    vtest::StderrCapture errors;

    const Clock::time_point start = Clock::now();
    ASSERT_NO_THROW(decoder.decode(Qr(L"never read")));
    const double took = SecondsSince(start);

    EXPECT_LT(took, kGenerousSeconds);
    EXPECT_FALSE(decoder.isDecoded.load());
    // The picture holds a readable code, so these texts, which stand for no result, also show that
    // the host did not read the frame itself after the fault.
    EXPECT_EQ(decoder.barcodeData, L"Data: Error!!!");
    EXPECT_EQ(decoder.barcodeFormat, "Format: Error!!!");
    // An id of 0 means that no worker is held any more. The id noted earlier is then used to check
    // that the process was reaped and not left as a zombie.
    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), 0);
    EXPECT_TRUE(wtest::Reaped(worker));
    const std::vector<std::string> lines = WorkerLines(logs);
    // ASSERT and not EXPECT, because lines[0] is read next and an empty list has no such element.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr(expectedLine));
    EXPECT_EQ(errors.Finish(), "");
}

// -- Replies that cannot be the reader's ---------------------------------------------------

struct BadReplyCase {
    const char* name;
    const char* kind; // the fake worker's reply:<kind>
    const char* line; // what the log line says
};

void PrintTo(const BadReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class BadReplyTest : public ::testing::TestWithParam<BadReplyCase> {};

TEST_P(BadReplyTest, FrameIsNothingFoundWithOneLineAndTheWorkerIsReplaced) {
    // The kind becomes part of the mode, so "flag" asks the fake for "reply:flag". Each case pairs
    // a kind with the reason the host must log for it.
    UseFakeWorker(std::string("reply:") + GetParam().kind);
    vtest::LogFolder logs;
    vindrel::Logger::Instance().SetEnabled(true);
    ExpectOneFaultyFrame(logs, GetParam().line);
}

// Several kinds share one reason: a wrong flag, overlong text, a cut reply and garbage all end as
// "unreadable", and two formats at once count as an unknown format. Only the huge length expects
// different wording, "unreadable reply" without "impossible".
INSTANTIATE_TEST_SUITE_P(
    Kinds, BadReplyTest,
    ::testing::Values(
        BadReplyCase{"FormatUnknown", "format-unknown", "impossible reply (unknown barcode format)"},
        BadReplyCase{"TwoFormats", "format-two", "impossible reply (unknown barcode format)"},
        BadReplyCase{"ContentTypePastTheTable", "content-type", "impossible reply (unknown content type)"},
        BadReplyCase{"ContentTypeNegative", "content-negative", "impossible reply (unknown content type)"},
        BadReplyCase{"FlagNeitherZeroNorOne", "flag", "impossible reply (unreadable)"},
        BadReplyCase{"Orientation", "orientation", "impossible reply (orientation out of range)"},
        BadReplyCase{"TextTooLong", "text-long", "impossible reply (unreadable)"},
        BadReplyCase{"NoCharacter", "character", "impossible reply (text holds no character)"},
        BadReplyCase{"DetailsWithoutCode", "details-without-code", "impossible reply (details without a barcode)"},
        BadReplyCase{"Cut", "cut", "impossible reply (unreadable)"},
        BadReplyCase{"Garbage", "garbage", "impossible reply (unreadable)"},
        BadReplyCase{"LengthBeyondAnyReply", "length-huge", "unreadable reply"}),
    [](const ::testing::TestParamInfo<BadReplyCase>& c) { return std::string(c.param.name); });

// -- Workers that never finish a reply ------------------------------------------------------

class StuckWorkerTest : public ::testing::TestWithParam<const char*> {};

// The limit of 300 ms is far below the 5 s bound, so a reading that ignored it would fail on time
// as well as on the log line. It is set back to 0 at the end so that the short limit does not
// carry over to a later test in the same process.
TEST_P(StuckWorkerTest, ReadingEndsAtItsDeadline) {
    UseFakeWorker(GetParam());
    vindrel::SetDecodeWorkerReplyLimitForTesting(300);
    vtest::LogFolder logs;
    vindrel::Logger::Instance().SetEnabled(true);
    ExpectOneFaultyFrame(logs, "Decode worker gave no answer in time and was ended");
    vindrel::SetDecodeWorkerReplyLimitForTesting(0);
}

// A worker of the given mode, started now (not one left running by an earlier test).
long FreshWorker(const std::string& mode) {
    UseFakeWorker(mode);
    vindrel::KillDecodeWorkerForTesting();
    vindrel::ForgetDecodeWorkerFaultsForTesting();
    EXPECT_TRUE(vindrel::DecodeWorkerAvailable());
    vindrel::ForgetDecodeWorkerFaultsForTesting();
    return vindrel::DecodeWorkerIdForTesting();
}

// A decoder reading through a fresh worker of `mode`, whose requests are traced.
struct MidReading {
    explicit MidReading(const std::string& mode) : worker(FreshWorker(mode)) {
        decoder.reader = &vindrel::ReadInDecodeWorker;
    }
    // Decodes a code while another thread ends the reading with `end` once the request is
    // with the worker; returns the seconds from `end` to the decode's return.
    template <class End> double EndedBy(End end) {
        std::atomic<bool> reached{false};
        Clock::time_point ended{};
        std::thread ender([&] {
            reached = trail.WaitFor(1, kGenerousSeconds);
            ended = Clock::now();
            end(decoder);
        });
        decoder.decode(Qr(L"in view"));
        const Clock::time_point returned = Clock::now();
        ender.join();
        EXPECT_TRUE(reached.load()) << "the request never reached the worker";
        return std::chrono::duration<double>(returned - ended).count();
    }

    const wtest::RequestTrail trail; // set before the worker starts
    const long worker;
    DecodeBarcode decoder;
};

TEST_P(StuckWorkerTest, InterruptEndsTheReadingAtOnce) {
    MidReading reading(GetParam());
    ASSERT_GT(reading.worker, 0);
    const double took = reading.EndedBy([](DecodeBarcode& decoder) { decoder.Interrupt(); });
    EXPECT_LT(took, kGenerousSeconds); // about 0.05 s; the library's own limit is 30 s
    EXPECT_FALSE(reading.decoder.isDecoded.load());
    EXPECT_TRUE(reading.decoder.cutShort);
    EXPECT_TRUE(wtest::Reaped(reading.worker));
    // Once interrupted, a decoder reads nothing more, and waits for nothing.
    const Clock::time_point again = Clock::now();
    reading.decoder.decode(Qr(L"after the stop"));
    EXPECT_LT(SecondsSince(again), kGenerousSeconds);
    EXPECT_FALSE(reading.decoder.isDecoded.load());
}

// A stopped scan's reading is not cut at once, but not waited for long either.
TEST_P(StuckWorkerTest, FinishEndsTheReadingAfterItsGrace) {
    MidReading reading(GetParam());
    ASSERT_GT(reading.worker, 0);
    const double took = reading.EndedBy([](DecodeBarcode& decoder) { decoder.Finish(); });
    EXPECT_GE(took, 0.2); // the grace is a quarter of a second
    EXPECT_LT(took, kGenerousSeconds);
    EXPECT_FALSE(reading.decoder.isDecoded.load());
    EXPECT_TRUE(reading.decoder.cutShort);
    EXPECT_TRUE(wtest::Reaped(reading.worker));
}

INSTANTIATE_TEST_SUITE_P(Modes, StuckWorkerTest, ::testing::Values("silent", "half", "sigstop"),
                         [](const ::testing::TestParamInfo<const char*>& mode) { return std::string(mode.param); });

// -- A reading under way when its scan is stopped ------------------------------------------

struct FinishCase {
    const char* mode; // the fake worker's: answers after 60 ms
    bool decoded;
    const wchar_t* data;
};

void PrintTo(const FinishCase& c, std::ostream* out) {
    *out << c.mode;
}

class FinishTest : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishTest, ReadingUnderWayEndsAndCounts) {
    MidReading reading(GetParam().mode);
    ASSERT_GT(reading.worker, 0);
    const double took = reading.EndedBy([](DecodeBarcode& decoder) { decoder.Finish(); });
    EXPECT_LT(took, kGenerousSeconds);
    EXPECT_FALSE(reading.decoder.cutShort);
    EXPECT_EQ(reading.decoder.isDecoded.load(), GetParam().decoded);
    EXPECT_EQ(reading.decoder.barcodeData, GetParam().data);
    // It answered in time: it is kept for the next scan.
    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), reading.worker);
}

INSTANTIATE_TEST_SUITE_P(Replies, FinishTest,
                         ::testing::Values(FinishCase{"slow", true, L"fake"},
                                           FinishCase{"slow-nothing", false, L"Data: Error!!!"}),
                         [](const ::testing::TestParamInfo<FinishCase>& c) {
                             return std::string(c.param.decoded ? "Code" : "NoCode");
                         });

// -- A host whose signals interrupt every wait ------------------------------------------------

std::atomic<long> ticks{0};

// Runs as a signal handler, so it does no more than add to an atomic; locking, allocating or
// logging here could deadlock with the code it interrupts.
void Tick(int) {
    ticks.fetch_add(1);
}

// A 1 kHz interval timer whose handler does not restart interrupted calls.
class TickingHost {
public:
    // The handler goes in before the timer starts, since an unhandled SIGALRM ends the process.
    // The structure is zeroed, so SA_RESTART is not set and blocking calls that are interrupted
    // return with EINTR.
    TickingHost() {
        struct sigaction action {};
        action.sa_handler = Tick;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous);
        // Interval first, then the time to the first tick, each as seconds and microseconds: 1000
        // microseconds is 1 ms, hence 1000 ticks a second.
        const itimerval every{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    // The reverse order of the constructor: the timer is stopped first, as a tick that met the
    // restored default action would end the test program. An all-zero value disarms the timer.
    ~TickingHost() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
    }
    // A copy's destructor would stop the timer while the original still counts on it.
    TickingHost(const TickingHost&) = delete;
    TickingHost& operator=(const TickingHost&) = delete;

private:
    struct sigaction previous {};
};

// A wait that began its full limit anew after each interruption would never end here, as a tick
// comes every 1 ms and the limit is 500 ms. The worker is started before the timer, so only the
// reading is under test.
TEST(TickingHostTest, DeadlineHoldsUnderAOneKilohertzTimer) {
    UseFakeWorker("silent");
    vindrel::SetDecodeWorkerReplyLimitForTesting(500);
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    TickingHost host;
    const long before = ticks.load();
    const Clock::time_point start = Clock::now();
    decoder.decode(Qr(L"never read"));
    const double took = SecondsSince(start);
    // About 500 ticks fit into the wait; 50 leaves room for a loaded machine and still proves that
    // it was interrupted many times. The counter is global, so only the difference counts.
    EXPECT_GT(ticks.load() - before, 50) << "the timer did not interrupt the wait";
    EXPECT_LT(took, kGenerousSeconds); // about 0.5 s
    EXPECT_FALSE(decoder.isDecoded.load());
    vindrel::SetDecodeWorkerReplyLimitForTesting(0);
}

// Unlike the test above, the timer already runs when the first decode starts the worker, so the
// start has to survive the interruptions too.
TEST(TickingHostTest, RealWorkerReadsEveryFrameUnderAOneKilohertzTimer) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    TickingHost host;
    for (const std::wstring text : {L"one", L"two", L"three"}) {
        decoder.decode(Qr(text));
        EXPECT_TRUE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, text);
    }
    // Shows that the texts came through a worker; reading in-process would give the same results
    // but leave no worker id.
    EXPECT_GT(vindrel::DecodeWorkerIdForTesting(), 0);
}

// -- A worker that dies between frames, in hosts that reap children themselves -------------

// A process that is no child of this one: what a recycled process id could belong to.
class Bystander {
public:
    // Forks twice: the middle process exits at once, so the sleeper passes to another parent and
    // is no child of this program. Its id comes back through the pipe, as only the middle process
    // learns it from fork. If the pipe cannot be made, id stays -1 and Alive() is false.
    Bystander() {
        int report[2];
        if (pipe(report) != 0) {
            return;
        }
        const pid_t middle = fork();
        if (middle == 0) {
            const pid_t sleeper = fork();
            if (sleeper == 0) {
                for (;;) {
                    pause();
                }
            }
            (void)!write(report[1], &sleeper, sizeof sleeper);
            // _exit skips the exit handlers and buffered output copied from the test program,
            // which would otherwise run or be written twice.
            _exit(0);
        }
        close(report[1]);
        (void)!read(report[0], &id, sizeof id);
        close(report[0]);
        // Reaps the middle process, so that the test starts without a leftover child.
        waitpid(middle, nullptr, 0);
    }
    // The check matters: kill with -1 would signal every process this user may signal. The sleeper
    // is not reaped here, as that falls to its new parent.
    ~Bystander() {
        if (id > 0) {
            kill(id, SIGKILL);
        }
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    // Signal 0 delivers nothing and only asks whether the process exists.
    bool Alive() const { return id > 0 && kill(id, 0) == 0; }
    pid_t Id() const { return id; }

private:
    pid_t id = -1;
};

struct ReapingHost {
    const char* name;
    bool ignoreChildren; // SIGCHLD ignored: the kernel reaps every child at once
};

void PrintTo(const ReapingHost& c, std::ostream* out) {
    *out << c.name;
}

class ReapingHostTest : public ::testing::TestWithParam<ReapingHost> {};

// The fake answers a frame and then dies, and the host takes its exit status before the library
// can. Each of the four frames must still get a fresh worker, and the library must not signal by a
// number that is no longer its child's. The bystander is made before the reaping starts, so its
// own waitpid has no rival.
TEST_P(ReapingHostTest, DeadWorkerIsReplacedAndNoOtherProcessIsSignalled) {
    UseFakeWorker("die-between");
    Bystander bystander;
    ASSERT_TRUE(bystander.Alive());
    struct sigaction previous {};
    std::atomic<bool> reaping{true};
    std::thread reaper;
    if (GetParam().ignoreChildren) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, &previous);
    } else {
        reaper = std::thread([&reaping] {
            while (reaping.load()) {
                // Takes any child, as a careless host would. The result is 0 while none has ended
                // and -1 while there are none at all; both cases just pause for 1 ms.
                if (waitpid(-1, nullptr, WNOHANG) <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    std::vector<long> workers;
    for (int frame = 0; frame < 4; ++frame) {
        const Clock::time_point start = Clock::now();
        decoder.decode(Qr(L"read as nothing by the fake"));
        EXPECT_LT(SecondsSince(start), kGenerousSeconds);
        const long worker = vindrel::DecodeWorkerIdForTesting();
        workers.push_back(worker);
        // It ends right after its answer, and is reaped by the host, not by the library.
        for (int wait = 0; wait < 500 && kill(static_cast<pid_t>(worker), 0) == 0; ++wait) {
            // Up to 500 waits of 10 ms, so 5 s at most. The next frame is sent only once the id is
            // gone, which makes sure the library meets a worker that is dead and already reaped.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    reaping.store(false);
    if (reaper.joinable()) {
        reaper.join();
    } else {
        sigaction(SIGCHLD, &previous, nullptr);
    }
    EXPECT_TRUE(bystander.Alive());
    // A 0 would mean that no worker was held after a frame, so the frame did not go through one as
    // intended.
    EXPECT_EQ(std::count(workers.begin(), workers.end(), 0), 0);
    // std::unique drops only neighbouring duplicates, so the ids are sorted first; four different
    // ids leave a length of 4, one repeated id leaves 3.
    std::sort(workers.begin(), workers.end());
    EXPECT_EQ(std::unique(workers.begin(), workers.end()) - workers.begin(), 4) << "each frame had a new worker";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReapingHostTest,
                         ::testing::Values(ReapingHost{"IgnoresSigchld", true}, ReapingHost{"ReapsEveryChild", false}),
                         [](const ::testing::TestParamInfo<ReapingHost>& c) { return std::string(c.param.name); });

// The id of a child that someone else reaped may be anyone's by now: it is never signalled.
TEST(ChildProcessTest, ReapedChildsIdIsNeverSignalled) {
    // Stages a recycled id: a real child is killed and reaped, then its record is given the
    // bystander's id. Whatever signals by that number hits the bystander. It runs once with the
    // process handle and once without, as the two leave different ways to tell that the child is
    // gone.
    Bystander bystander;
    for (const bool withHandle : {true, false}) {
        SCOPED_TRACE(withHandle ? "through the process handle" : "without one");
        vindrel::platform::ChildProcess child;
        ASSERT_EQ(vindrel::platform::SpawnProcess("/bin/sleep", {"60"}, {}, -1, child),
                  vindrel::platform::SpawnResult::Started);
        if (!withHandle) {
            vindrel::platform::CloseDescriptor(child.handle);
            child.handle = -1;
        }
        // The host ends and reaps it, and its id goes to the bystander.
        kill(static_cast<pid_t>(child.id), SIGKILL);
        // Until this call the dead child is a zombie that still holds its id; afterwards the
        // system may give the number to another process.
        waitpid(static_cast<pid_t>(child.id), nullptr, 0);
        child.id = bystander.Id();

        vindrel::platform::KillChild(child);
        // A signal sent by mistake needs a moment to take effect, so checking at once could miss
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(bystander.Alive());
        const Clock::time_point start = Clock::now();
        // The bystander outlives the test, so a reap that waited for that id to disappear would
        // hang. It has to notice that this is no child of the host and return.
        EXPECT_EQ(vindrel::platform::ReapChild(child), "reaped by the host");
        EXPECT_LT(SecondsSince(start), kGenerousSeconds);
    }
}

// -- A picture that kills every worker -------------------------------------------------------

TEST(DyingWorkerTest, DeathsOnEveryFrameBackOffAndStayQuiet) {
    // The capture starts before the first frame, because here the workers are started by the
    // decodes themselves and each may write to standard error.
    UseFakeWorker("die-every");
    vtest::LogFolder logs;
    vindrel::Logger::Instance().SetEnabled(true);
    vtest::StderrCapture errors;
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    const cv::Mat killer = Qr(L"killer");
    // A camera of 100 frames a second.
    constexpr int kFrames = 60;
    for (int frame = 0; frame < kFrames; ++frame) {
        decoder.decode(killer);
        EXPECT_FALSE(decoder.isDecoded.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string written = errors.Finish();

    const std::vector<std::string> lines = WorkerLines(logs);
    const auto deaths = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Decode worker ended (signal 6) while reading a picture") == 0;
    });
    const auto rests = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("no picture is read for") != std::string::npos;
    });
    // Rests of 100, 200, 400 ms... after the second death: about 5 workers, not one a frame.
    EXPECT_GE(deaths, 2);
    // With rests of 100, 200 and 400 ms, deaths fall at about 0, 0, 100, 300 and 700 ms. The loop
    // sleeps 600 ms in all plus the decoding time, so 4 or 5 are likely; the bound of 60 / 6 = 10
    // leaves room for slow machines.
    EXPECT_LE(deaths, kFrames / 6);
    EXPECT_EQ(static_cast<std::size_t>(deaths), lines.size()) << "one line per death, none for rested frames";
    // The rest is announced within the death's own line and not in a line of its own, so both
    // counts run over the same lines: 5 deaths give 5 lines, 4 of them with a rest.
    EXPECT_EQ(rests, deaths - 1) << "every death after the first starts a rest";
    // At most one line per death reaches the host's standard error: the worker's first.
    EXPECT_EQ(vtest::Occurrences(written, "\n"), deaths) << written;
    EXPECT_EQ(vtest::Occurrences(written, "fake worker: first line"), deaths);
    EXPECT_EQ(vtest::Occurrences(written, "second line"), 0);
    const std::vector<std::string> texts = logs.TextsOf("DecodeBarcode::decode");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kUnavailableLine), 0) << "a dying worker is no missing one";
}

// /bin/false can be started but exits with code 1 without saying anything, so the worker is
// present yet faulty. The picture holds a readable code; finding nothing shows that the host did
// not fall back to reading it itself.
TEST(DyingWorkerTest, WorkerThatExitsBeforeItsHelloIsAFaultNotAReasonToReadInProcess) {
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", "/bin/false", 1), 0);
    vtest::LogFolder logs;
    vindrel::Logger::Instance().SetEnabled(true);
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(Qr(L"not read in-process"));
    EXPECT_FALSE(decoder.isDecoded.load());
    const std::vector<std::string> lines = WorkerLines(logs);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Decode worker did not start (exit code 1)");
}

// -- What the real worker may do to the host ------------------------------------------------

TEST(RealWorkerTest, WritesNoCoreFile) {
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    std::ifstream limits("/proc/" + std::to_string(vindrel::DecodeWorkerIdForTesting()) + "/limits");
    std::string line;
    std::string core;
    while (std::getline(limits, line)) {
        // rfind with position 0 looks only at the start of the line, so this is a "starts with"
        // test.
        if (line.rfind("Max core file size", 0) == 0) {
            core = line;
        }
    }
    // The two zeros are the soft and the hard limit. With the hard one at 0 as well, an
    // unprivileged worker cannot raise its limit again. If the line was not found, core is empty
    // and the match fails.
    EXPECT_THAT(core, ::testing::MatchesRegex("Max core file size +0 +0 +bytes *"));
}

// The switch is set before the first decode, so no earlier frame can have handed shared memory to
// this worker. Two frames are read to show that the path works repeatedly, then the worker's open
// descriptors are searched for any shared memory.
TEST(RealWorkerTest, FramesTravelInTheRequestWhereNoReadOnlyMemoryCanBeHad) {
    vindrel::SendFramesInlineForTesting(true);
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    for (const std::wstring text : {L"inline one", L"inline two"}) {
        decoder.decode(Qr(text));
        EXPECT_TRUE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, text);
    }
    const long worker = vindrel::DecodeWorkerIdForTesting();
    ASSERT_GT(worker, 0);
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(worker) + "/fd")) {
        std::error_code ignored;
        // The error code overload gives an empty path instead of throwing when a descriptor is
        // closed between listing it and reading its link.
        held.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    EXPECT_EQ(std::count_if(held.begin(), held.end(),
                            [](const std::string& target) { return target.find("memfd:") != std::string::npos; }),
              0)
        << ::testing::PrintToString(held);
    vindrel::SendFramesInlineForTesting(false);
}

// The sizes are 1 MiB (1048576 bytes) and 4096 bytes: asking for the current size succeeds,
// shrinking is refused and leaves the size as it was. A reader that has mapped the memory would
// get SIGBUS if pages vanished beneath it.
TEST(SharedMemoryTest, CannotShrinkAndTheReadingDescriptorCannotWrite) {
    const int memory = vindrel::platform::CreateSharedMemory("vindrel-test", std::size_t{1} << 20);
    ASSERT_GE(memory, 0);
    ASSERT_TRUE(vindrel::platform::ResizeSharedMemory(memory, 1 << 20));
    EXPECT_FALSE(vindrel::platform::ResizeSharedMemory(memory, 4096));
    EXPECT_EQ(vindrel::platform::SharedMemorySize(memory), std::size_t{1} << 20);

    const int reading = vindrel::platform::ReadOnlyDescriptor(memory);
    ASSERT_GE(reading, 0);
    // F_GETFL returns other status flags too; the mask leaves just the access mode.
    EXPECT_EQ(fcntl(reading, F_GETFL) & O_ACCMODE, O_RDONLY);
    // MAP_SHARED is essential to the check: a private writable mapping is allowed on a read-only
    // descriptor, since its writes go to a copy.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, reading, 0), MAP_FAILED);
    EXPECT_NE(ftruncate(reading, 0), 0);
    // The refusals above must not come from a useless descriptor, so mapping it for reading has to
    // work.
    EXPECT_NE(vindrel::platform::MapSharedMemory(reading, 4096, false), nullptr);
    vindrel::platform::CloseDescriptor(reading);
    vindrel::platform::CloseDescriptor(memory);
}

} // namespace

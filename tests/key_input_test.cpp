#include "platform/key_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// read_key keeps its state for the whole process, so each case runs it in a child process of
// its own, with standard input set up as the case needs: a pseudo-terminal, a pipe, a file.
// The child calls read_key whenever it is asked to and reports what it got; meanwhile this
// process looks at the terminal from outside and types on it.

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Only a limit for a child that has stopped answering, so that a fault fails the test rather
// than hanging it; no test depends on anything being this fast.
constexpr auto ANSWER_LIMIT = 10s;

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        ASSERT_GT(written, 0) << "write: " << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_to_end(int fd)
{
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

// What the child saw in one call of read_key or read_key_until.
struct key_report {
    int code = 0;
    bool failed = false;              // key_input_exit_status() gave 1 after the call
    int exit_status = 0;              // what key_input_exit_status() gave after the call
    bool settings_kept = true;        // the terminal's settings after the call equal those before
    std::int64_t duration_ms = 0;     // how long the call took
};

struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    pipe_pair()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
};

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A child process that calls read_key when asked and sends back a key_report.
class reader_process {
public:
    // set_up_input runs in the child and sets up its standard input. The child acts on requests to
    // terminate as a run that holds its device does, unless run_holds_device is false.
    explicit reader_process(const std::function<void()>& set_up_input, const std::vector<int>& close_in_child = {},
                            bool run_holds_device = true)
    {
        // A child that has died fails the test rather than ending it: a command written to it
        // then fails, where SIGPIPE would end this process.
        signal(SIGPIPE, SIG_IGN);
        pipe_pair commands, reports, output, errors;
        pid_ = fork();
        if (pid_ == 0) {
            for (int fd : close_in_child)
                close(fd);
            dup2(output.write_end, STDOUT_FILENO);
            dup2(errors.write_end, STDERR_FILENO);
            for (int fd : {commands.write_end, reports.read_end, output.read_end, output.write_end, errors.read_end,
                           errors.write_end})
                close(fd);
            set_up_input();
            prepare_key_input();  // as main does first, with standard input as the case left it
            if (run_holds_device)
                hand_termination_requests_to_the_run();
            serve(commands.read_end, reports.write_end);
        }
        commands_ = commands.write_end;
        reports_ = reports.read_end;
        output_ = output.read_end;
        errors_ = errors.read_end;
        for (int fd : {commands.read_end, reports.write_end, output.write_end, errors.write_end})
            close(fd);
    }

    ~reader_process()
    {
        if (pid_ > 0)
            kill(pid_, SIGKILL);  // a child still waiting for a key after a failed check
        stop();
        for (int* fd : {&reports_, &output_, &errors_})
            close_fd(*fd);
    }

    reader_process(const reader_process&) = delete;
    reader_process& operator=(const reader_process&) = delete;

    void request_key() { write_all(commands_, "r"); }

    // Asks the child to keep the terminal raw between reads, or to stop keeping it so; answered
    // with a report of no key.
    std::optional<key_report> keep_raw_between_reads(bool keep)
    {
        write_all(commands_, keep ? "k" : "u");
        return report();
    }

    // Asks for read_key_until with a deadline this far from when the child calls it; a negative
    // one has passed already.
    void request_key_until(std::chrono::milliseconds from_now)
    {
        const auto milliseconds = static_cast<std::int32_t>(from_now.count());
        std::string command = "t";
        command.append(reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
        write_all(commands_, command);
    }

    // Asks the child to have a thread of its own wake its wait for a key for a program this long
    // from now, as the thru's thread does; answered at once with a report of no key.
    std::optional<key_report> wake_for_program_after(std::chrono::milliseconds delay)
    {
        const auto milliseconds = static_cast<std::int32_t>(delay.count());
        std::string command = "w";
        command.append(reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
        write_all(commands_, command);
        return report();
    }

    // The report of the call requested before; none if the child died or stopped answering.
    std::optional<key_report> report()
    {
        pollfd answer{reports_, POLLIN, 0};
        if (poll(&answer, 1, static_cast<int>(std::chrono::milliseconds(ANSWER_LIMIT).count())) != 1)
            return std::nullopt;
        key_report report;
        if (read(reports_, &report, sizeof report) != static_cast<ssize_t>(sizeof report))
            return std::nullopt;
        return report;
    }

    std::optional<key_report> next_key()
    {
        request_key();
        return report();
    }

    std::optional<key_report> next_key_until(std::chrono::milliseconds from_now)
    {
        request_key_until(from_now);
        return report();
    }

    bool send_signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

    std::vector<int> next_codes(std::size_t count)
    {
        std::vector<int> codes;
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<key_report> key = next_key();
            if (!key)
                break;
            codes.push_back(key->code);
        }
        return codes;
    }

    // Waits for the child to end of itself, without being asked: its exit status, or none when it
    // has not ended within the limit or was killed by a signal.
    std::optional<int> exit_status_within(std::chrono::milliseconds limit)
    {
        const auto deadline = steady::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (steady::now() >= deadline)
                return std::nullopt;
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        pid_ = -1;
        if (!WIFEXITED(status))
            return std::nullopt;
        return WEXITSTATUS(status);
    }

    // Ends the child and returns what it wrote to standard output and standard error.
    std::pair<std::string, std::string> output_after_exit()
    {
        stop();
        return {read_to_end(output_), read_to_end(errors_)};
    }

private:
    [[noreturn]] static void serve(int commands, int reports)
    {
        char command = 0;
        while (read(commands, &command, 1) == 1) {
            if (command == 'k' || command == 'u') {
                keep_keys_raw_between_reads(command == 'k');
                const key_report done;
                if (write(reports, &done, sizeof done) != static_cast<ssize_t>(sizeof done))
                    break;
                continue;
            }
            if (command == 'w') {
                std::int32_t milliseconds = 0;
                if (read(commands, &milliseconds, sizeof milliseconds) != static_cast<ssize_t>(sizeof milliseconds))
                    break;
                std::thread([milliseconds] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                    wake_key_wait_for_program();
                }).detach();
                const key_report done;
                if (write(reports, &done, sizeof done) != static_cast<ssize_t>(sizeof done))
                    break;
                continue;
            }
            std::optional<std::chrono::milliseconds> deadline_from_now;
            if (command == 't') {
                std::int32_t milliseconds = 0;
                if (read(commands, &milliseconds, sizeof milliseconds) != static_cast<ssize_t>(sizeof milliseconds))
                    break;
                deadline_from_now = std::chrono::milliseconds(milliseconds);
            }
            termios before{};
            const bool terminal = tcgetattr(STDIN_FILENO, &before) == 0;
            timespec start{}, end{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            key_report report;
            report.code = deadline_from_now ? read_key_until(steady::now() + *deadline_from_now) : read_key();
            clock_gettime(CLOCK_MONOTONIC, &end);
            report.exit_status = key_input_exit_status();
            report.failed = report.exit_status == 1;
            termios after{};
            if (terminal)
                report.settings_kept = tcgetattr(STDIN_FILENO, &after) == 0 && same_settings(before, after);
            report.duration_ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
            if (write(reports, &report, sizeof report) != static_cast<ssize_t>(sizeof report))
                break;
        }
        _exit(0);
    }

    // An idle child ends when its commands end.
    void stop()
    {
        close_fd(commands_);
        if (pid_ <= 0)
            return;
        const auto deadline = steady::now() + ANSWER_LIMIT;
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (steady::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int reports_ = -1;
    int output_ = -1;
    int errors_ = -1;
};

// ---- On a terminal -----------------------------------------------------------------------

// A pseudo-terminal with settings no reader would choose, so that restoring "something
// sensible" instead of what was there shows.
class reader_on_a_terminal : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(open_terminal()); }

    void TearDown() override { close_terminal(); }

    bool open_terminal()
    {
        termios settings{};
        settings.c_cflag = CS8 | CREAD;
        settings.c_iflag = ICRNL | IXON | IXANY | IUTF8;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_lflag = ISIG | ICANON | ECHO | ECHOK | ECHOCTL | IEXTEN;
        settings.c_cc[VINTR] = 3;
        settings.c_cc[VQUIT] = 28;
        settings.c_cc[VERASE] = 127;
        settings.c_cc[VKILL] = 21;
        settings.c_cc[VEOF] = 4;
        settings.c_cc[VSTART] = 17;
        settings.c_cc[VSTOP] = 19;
        settings.c_cc[VSUSP] = 26;
        settings.c_cc[VLNEXT] = 22;
        settings.c_cc[VMIN] = 5;
        settings.c_cc[VTIME] = 3;
        cfsetispeed(&settings, B1200);
        cfsetospeed(&settings, B1200);
        return openpty(&master_, &terminal_, nullptr, &settings, nullptr) == 0 && tcgetattr(terminal_, &initial_) == 0;
    }

    void close_terminal()
    {
        reader_.reset();
        close_fd(master_);
        close_fd(terminal_);
    }

    // The child makes the terminal its controlling terminal, as a shell would, so that a
    // signal key left working would stop or end it.
    void start_reader(bool run_holds_device = true)
    {
        const int terminal = terminal_;
        reader_.emplace(
            [terminal] {
                signal(SIGHUP, SIG_IGN);  // as under nohup: a hang-up is then seen by read
                setsid();
                ioctl(terminal, TIOCSCTTY, 0);
                dup2(terminal, STDIN_FILENO);
                close(terminal);
            },
            std::vector<int>{master_}, run_holds_device);
    }

    termios settings_now() const
    {
        termios settings{};
        tcgetattr(terminal_, &settings);
        return settings;
    }

    // Waits until the child has switched the terminal out of line input, i.e. it is waiting
    // for a key, and returns the settings it switched to.
    std::optional<termios> wait_for_key_mode()
    {
        const auto deadline = steady::now() + ANSWER_LIMIT;
        while (steady::now() < deadline) {
            const termios settings = settings_now();
            if ((settings.c_lflag & ICANON) == 0)
                return settings;
            sched_yield();
        }
        return std::nullopt;
    }

    int bytes_waiting_on_terminal() const
    {
        int count = 0;
        ioctl(terminal_, TIOCINQ, &count);
        return count;
    }

    // Reads what the terminal has echoed, until it includes expected.
    bool wait_for_echo(std::string_view expected)
    {
        std::string echoed;
        const auto deadline = steady::now() + ANSWER_LIMIT;
        while (echoed.find(expected) == std::string::npos) {
            pollfd output{master_, POLLIN, 0};
            if (steady::now() >= deadline || poll(&output, 1, 10) < 0)
                return false;
            char chunk[64];
            if ((output.revents & POLLIN) != 0) {
                const ssize_t count = read(master_, chunk, sizeof chunk);
                if (count > 0)
                    echoed.append(chunk, static_cast<std::size_t>(count));
            }
        }
        return true;
    }

    bool terminal_has_output() const
    {
        pollfd output{master_, POLLIN, 0};
        return poll(&output, 1, 0) == 1;
    }

    void type(std::string_view bytes) { write_all(master_, bytes); }

    // The next key, typed while the child waits for it: read as typed, and not echoed.
    void expect_next_key_as_typed(char typed)
    {
        reader_->request_key();
        ASSERT_TRUE(wait_for_key_mode());
        type(std::string_view(&typed, 1));
        const std::optional<key_report> key = reader_->report();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->code, typed);
        EXPECT_FALSE(terminal_has_output()) << "keys were echoed";
    }

    int master_ = -1;
    int terminal_ = -1;
    termios initial_{};
    std::optional<reader_process> reader_;
};

TEST_F(reader_on_a_terminal, a_key_is_awaited_in_raw_mode_and_the_settings_are_restored_after_each_key)
{
    start_reader();
    reader_->request_key();
    const std::optional<termios> raw = wait_for_key_mode();
    ASSERT_TRUE(raw) << "the terminal never left line input";

    EXPECT_EQ(raw->c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw->c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(raw->c_cc[VMIN], 1);
    EXPECT_EQ(raw->c_cc[VTIME], 0);
    EXPECT_EQ(raw->c_oflag, initial_.c_oflag);
    EXPECT_EQ(raw->c_cflag, initial_.c_cflag);

    // Keys that the terminal would otherwise take for itself: Ctrl+C, Ctrl+Z, Ctrl+\ (signals),
    // Ctrl+S, Ctrl+Q (flow control), Enter (made a line feed), Ctrl+V (literal next).
    type("\003\032\034\023\021\r\026x");
    const std::vector<int> expected{3, 26, 28, 19, 17, 13, 22, 'x'};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        if (i > 0)
            reader_->request_key();
        const std::optional<key_report> key = reader_->report();
        ASSERT_TRUE(key) << "the reader stopped answering (ended by a signal?)";
        EXPECT_EQ(key->code, expected[i]);
        EXPECT_TRUE(key->settings_kept);
        EXPECT_FALSE(key->failed);
        EXPECT_TRUE(same_settings(settings_now(), initial_)) << "raw mode left on between keys";
    }
    EXPECT_FALSE(terminal_has_output()) << "keys were echoed";
}

// Keys that follow one another closely come while the last is acted on, between two reads. In
// line input the terminal would echo them and edit the line with them: a Backspace would erase
// the key before it, and both would be lost.
TEST_F(reader_on_a_terminal, kept_raw_between_reads_a_key_typed_between_them_is_neither_echoed_nor_edited_away)
{
    start_reader();
    ASSERT_TRUE(reader_->keep_raw_between_reads(true));
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    type("a");
    std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 'a');
    EXPECT_EQ(settings_now().c_lflag & (ECHO | ICANON | ISIG), 0u) << "line input between two reads";

    type("b");
    const std::vector<int> typed_between = reader_->next_codes(2);
    EXPECT_EQ(typed_between, (std::vector<int>{'b', 127}));
    EXPECT_FALSE(terminal_has_output()) << "keys were echoed";

    ASSERT_TRUE(reader_->keep_raw_between_reads(false));
    EXPECT_TRUE(same_settings(settings_now(), initial_)) << "the settings were not put back";
    // From now on the terminal is as found between reads: the same keys are the line's to edit.
    // The terminal takes typed bytes in a moment later, in the mode it is in by then: only once
    // it has echoed them are they known to be the line's, and not the next read's in raw mode.
    type("b");
    ASSERT_TRUE(wait_for_echo("b^?")) << "the keys were not taken in line input";
    key = reader_->next_key_until(std::chrono::milliseconds(300));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_TIMED_OUT);
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

TEST_F(reader_on_a_terminal, keys_typed_before_they_are_asked_for_are_kept)
{
    // Typed in line input, before the reader switches; TCSAFLUSH would throw them away. The
    // line's end makes the terminal count them as waiting.
    type("ab\033[A\n");
    const auto deadline = steady::now() + ANSWER_LIMIT;
    while (bytes_waiting_on_terminal() == 0 && steady::now() < deadline)
        sched_yield();
    ASSERT_GT(bytes_waiting_on_terminal(), 0);

    start_reader();
    for (const int expected : {int{'a'}, int{'b'}, 224, 72, int{'\n'}}) {
        const std::optional<key_report> key = reader_->next_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->code, expected);
        EXPECT_TRUE(key->settings_kept);
    }
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

TEST_F(reader_on_a_terminal, escape_with_nothing_after_it_is_the_esc_key)
{
    start_reader();
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    type("\033");
    std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 27);
    EXPECT_TRUE(key->settings_kept);

    // Typed after the Esc key was returned, so a key of its own rather than Alt+a.
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    type("a");
    key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 'a');
}

// The reader has taken the escape alone and is waiting for the rest when it is typed. A
// machine too busy to type the rest within the wait makes an attempt inconclusive (the reader
// then took more than the wait to answer, and rightly answered Esc), never failed.
TEST_F(reader_on_a_terminal, a_sequence_split_over_two_writes_is_one_key)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        close_terminal();
        ASSERT_TRUE(open_terminal());
        // Typed before the reader starts, and echoed once the terminal has it: the reader
        // reads it as soon as it switches the terminal.
        type("\033");
        ASSERT_TRUE(wait_for_echo("^["));
        start_reader();
        reader_->request_key();
        ASSERT_TRUE(wait_for_key_mode());
        const auto deadline = steady::now() + ANSWER_LIMIT;
        while (bytes_waiting_on_terminal() != 0 && steady::now() < deadline)
            sched_yield();
        type("[A");

        const std::optional<key_report> first = reader_->report();
        ASSERT_TRUE(first);
        if (first->code == 27) {
            ASSERT_GE(first->duration_ms, 40) << "the reader did not wait for the rest of the sequence";
            continue;
        }
        EXPECT_EQ(first->code, 224);
        const std::optional<key_report> second = reader_->next_key();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->code, 72);
        return;
    }
    GTEST_SKIP() << "the machine was too busy to type the rest of the sequence within the wait";
}

TEST_F(reader_on_a_terminal, a_hang_up_ends_input_for_good)
{
    start_reader();
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    close_fd(master_);
    const std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_READ_FAILED);
    const std::optional<key_report> again = reader_->next_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, KEY_READ_FAILED);

    // Linux reports a hang-up as an error once, then as end of input.
    const auto [output, errors] = reader_->output_after_exit();
    EXPECT_EQ(output, "");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), again->failed ? 1 : 0) << errors;
}

// ---- With a deadline ----------------------------------------------------------------------

using std::chrono::milliseconds;

// Long enough that no machine reaches it while a test types a key or sends a signal: only a wait
// that is not ended by them meets it.
constexpr milliseconds FAR_DEADLINE{5000};
constexpr milliseconds PASSED_DEADLINE{-1000};

TEST_F(reader_on_a_terminal, a_timed_wait_gives_a_key_typed_during_it_or_times_out_with_the_settings_restored)
{
    start_reader();
    reader_->request_key_until(FAR_DEADLINE);
    ASSERT_TRUE(wait_for_key_mode());
    type("x");
    std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 'x');
    EXPECT_TRUE(key->settings_kept);

    key = reader_->next_key_until(milliseconds(200));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_TIMED_OUT);
    EXPECT_GE(key->duration_ms, 199) << "returned before its deadline";
    EXPECT_TRUE(key->settings_kept);
    EXPECT_EQ(key->exit_status, 0);
    EXPECT_TRUE(same_settings(settings_now(), initial_));

    // Nothing ended: the next key is read as ever.
    expect_next_key_as_typed('y');
}

// A keyboard played through asks for a program from a thread of its own: the wait for a key wakes
// with KEY_PROGRAM_ASKED, the terminal put back, and the keys go on as before.
TEST_F(reader_on_a_terminal, a_program_asked_for_from_another_thread_wakes_the_wait_once)
{
    start_reader();
    // The child serves one command at a time: the wake is set going before the wait it wakes.
    constexpr auto WAKE_DELAY = milliseconds(1000);
    const auto asked = steady::now();
    ASSERT_TRUE(reader_->wake_for_program_after(WAKE_DELAY));
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    ASSERT_LT(steady::now() - asked, WAKE_DELAY) << "the wait began after the wake: it was not woken";
    std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key) << "the wait was not woken";
    EXPECT_EQ(key->code, KEY_PROGRAM_ASKED);
    EXPECT_TRUE(key->settings_kept);
    EXPECT_EQ(key->exit_status, 0);
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

// Wakes that come while no key is awaited are kept for the next wait, which they wake at once, and
// however many came, once: the program they asked for is one to take.
TEST_F(reader_on_a_terminal, wakes_for_a_program_before_the_wait_wake_it_once_and_keys_go_on)
{
    start_reader();
    ASSERT_TRUE(reader_->wake_for_program_after(milliseconds(0)));
    ASSERT_TRUE(reader_->wake_for_program_after(milliseconds(0)));
    // Both threads have woken it by the time the first is read: they need no more than this.
    std::this_thread::sleep_for(milliseconds(100));
    std::optional<key_report> key = reader_->next_key_until(FAR_DEADLINE);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_PROGRAM_ASKED);
    key = reader_->next_key_until(milliseconds(200));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_TIMED_OUT);
    EXPECT_GE(key->duration_ms, 199) << "woken twice";
    expect_next_key_as_typed('y');
}

TEST_F(reader_on_a_terminal, keys_typed_ahead_come_before_a_deadline_that_has_passed)
{
    // Typed in line input, before the reader starts: echoed once the terminal has them.
    type("ab\033[C");
    ASSERT_TRUE(wait_for_echo("ab^[[C"));
    start_reader();
    // The second code of Right is owed at once, and comes whatever the deadline.
    for (const int expected : {int{'a'}, int{'b'}, 224, 77, KEY_TIMED_OUT, KEY_TIMED_OUT}) {
        SCOPED_TRACE(expected);
        const std::optional<key_report> key = reader_->next_key_until(PASSED_DEADLINE);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->code, expected);
        EXPECT_TRUE(key->settings_kept);
    }
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

// An escape sequence whose first byte has come when the deadline passes is neither taken for the
// Esc key nor lost: its rest, typed later, makes it one key.
TEST_F(reader_on_a_terminal, an_escape_sequence_cut_by_the_deadline_is_one_key_when_its_rest_comes)
{
    type("\033");
    ASSERT_TRUE(wait_for_echo("^["));
    start_reader();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<key_report> key = reader_->next_key_until(PASSED_DEADLINE);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->code, KEY_TIMED_OUT);
        EXPECT_TRUE(key->settings_kept);
    }
    // Typed in line input between the reads, and echoed once the terminal has it, so that it is
    // there when the reader next looks.
    type("[A");
    ASSERT_TRUE(wait_for_echo("[A"));
    EXPECT_EQ(reader_->next_codes(2), (std::vector<int>{224, 72}));
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

TEST_F(reader_on_a_terminal, a_request_to_terminate_ends_a_timed_wait_for_good)
{
    start_reader();
    reader_->request_key_until(FAR_DEADLINE);
    ASSERT_TRUE(wait_for_key_mode());
    ASSERT_TRUE(reader_->send_signal(SIGTERM));
    std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_READ_FAILED);
    EXPECT_EQ(key->exit_status, 128 + SIGTERM);
    EXPECT_TRUE(key->settings_kept);
    EXPECT_TRUE(same_settings(settings_now(), initial_));

    type("x");
    key = reader_->next_key_until(FAR_DEADLINE);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, KEY_READ_FAILED);
    EXPECT_EQ(key->exit_status, 128 + SIGTERM);
}

TEST_F(reader_on_a_terminal, before_the_run_holds_its_device_a_request_to_terminate_ends_the_program_at_once)
{
    // SIGHUP is ignored in the child, as under nohup, and stays so.
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        start_reader(false);
        ASSERT_TRUE(reader_->keep_raw_between_reads(false));  // the child serves: its handlers are in place
        ASSERT_TRUE(reader_->send_signal(signal));
        EXPECT_EQ(reader_->exit_status_within(ANSWER_LIMIT), 128 + signal);
        EXPECT_TRUE(same_settings(settings_now(), initial_));
    }
}

TEST_F(reader_on_a_terminal, a_run_that_does_not_end_after_a_request_is_ended_with_the_terminal_restored)
{
    // Kept raw between reads, as the browsing keys keep it, the terminal is raw while the child
    // does something else; asked to terminate then, it never comes back to read a key.
    start_reader();
    ASSERT_TRUE(reader_->keep_raw_between_reads(true));
    reader_->request_key();
    ASSERT_TRUE(wait_for_key_mode());
    type("x");
    const std::optional<key_report> key = reader_->report();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 'x');
    ASSERT_FALSE(same_settings(settings_now(), initial_)) << "the terminal was not kept raw";
    ASSERT_TRUE(reader_->send_signal(SIGTERM));
    EXPECT_EQ(reader_->exit_status_within(ANSWER_LIMIT), 128 + SIGTERM);
    EXPECT_TRUE(same_settings(settings_now(), initial_));
}

// ---- From a pipe or a file ---------------------------------------------------------------

enum class source { file, pipe };

void PrintTo(source kind, std::ostream* out)
{
    *out << (kind == source::file ? "file" : "pipe");
}

std::string source_name(const testing::TestParamInfo<source>& info)
{
    return testing::PrintToString(info.param);
}

class temporary_directory {
public:
    temporary_directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "key_input_test.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~temporary_directory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A descriptor to read bytes from, then end of input.
int input_holding(source kind, const std::string& bytes, const std::filesystem::path& directory)
{
    if (kind == source::file) {
        const std::filesystem::path path = directory / "keys";
        std::ofstream(path, std::ios::binary) << bytes;
        return open(path.c_str(), O_RDONLY);
    }
    pipe_pair keys;
    write_all(keys.write_end, bytes);  // small enough for the pipe's buffer
    close(keys.write_end);
    return keys.read_end;
}

std::function<void()> standard_input_from(int fd)
{
    return [fd] {
        dup2(fd, STDIN_FILENO);
        close(fd);
    };
}

class redirected_input : public testing::TestWithParam<source> {
protected:
    temporary_directory directory_;
};

TEST_P(redirected_input, is_decoded_like_a_terminal_and_ends_with_minus_one_for_good)
{
    // The Esc at the end is decided by the end of input.
    const int input = input_holding(GetParam(), "a\033[A\r\033OP\303\251\003\033", directory_.path());
    reader_process reader(standard_input_from(input));
    close(input);
    EXPECT_EQ(reader.next_codes(13), (std::vector<int>{'a', 224, 72, 13, 0, 59, 0xE9, 3, 27, -1, -1, -1, -1}));
    const std::optional<key_report> after_end = reader.next_key();
    ASSERT_TRUE(after_end);
    EXPECT_FALSE(after_end->failed);
    const auto [output, errors] = reader.output_after_exit();
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(keys, redirected_input, testing::Values(source::file, source::pipe), source_name);

TEST(redirected_file, bytes_added_after_the_end_are_not_read)
{
    temporary_directory directory;
    const int input = input_holding(source::file, "a", directory.path());
    reader_process reader(standard_input_from(input));
    close(input);
    EXPECT_EQ(reader.next_codes(2), (std::vector<int>{'a', -1}));
    std::ofstream(directory.path() / "keys", std::ios::binary | std::ios::app) << "b";
    EXPECT_EQ(reader.next_codes(1), (std::vector<int>{-1}));
}

struct unreadable_case {
    const char* name;
    std::function<void()> set_up_input;
    const char* reason;

    friend void PrintTo(const unreadable_case& c, std::ostream* out) { *out << c.name; }
};

class unreadable_input : public testing::TestWithParam<unreadable_case> {};

TEST_P(unreadable_input, fails_once_with_one_line_on_standard_error)
{
    reader_process reader(GetParam().set_up_input);
    const std::vector<int> codes = reader.next_codes(3);
    EXPECT_EQ(codes, (std::vector<int>{-1, -1, -1}));
    const std::optional<key_report> after = reader.next_key();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->failed);

    const auto [output, errors] = reader.output_after_exit();
    EXPECT_EQ(output, "");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind(std::string("tonestep: cannot read keys from standard input: ") + GetParam().reason, 0), 0u)
        << errors;
}

const unreadable_case unreadable_cases[] = {
    {"directory",
     [] {
         const int fd = open("/", O_RDONLY | O_DIRECTORY);
         dup2(fd, STDIN_FILENO);
         close(fd);
     },
     "Is a directory"},
    {"closed", [] { close(STDIN_FILENO); }, "Bad file descriptor"},
    {"opened_for_writing_only",
     [] {
         const int fd = open("/dev/null", O_WRONLY);
         dup2(fd, STDIN_FILENO);
         close(fd);
     },
     "Bad file descriptor"},
};

std::string unreadable_case_name(const testing::TestParamInfo<unreadable_case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(standard_input, unreadable_input, testing::ValuesIn(unreadable_cases), unreadable_case_name);

}  // namespace

#include "platform/key_input.h"

#include "platform/posix/file_being_written.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/suspend_listener.h"
#include "tell_user.h"
#include "termination_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>

// Keys come from standard input: a terminal, or bytes from a pipe or a file decoded the same
// way. A terminal is in raw mode only while a key is awaited, so that Ctrl+C, echo and line
// editing work as usual whenever the program is busy with something else.

namespace {

using std::chrono::steady_clock;

// How long the rest of an escape sequence may take to arrive after its first bytes. A
// terminal sends a key's sequence in one write, so this only has to cover a slow link; an
// Esc key press on its own is recognised after this time.
constexpr int ESCAPE_SEQUENCE_WAIT_MS = 50;

struct key_reader {
    // Bytes read but not yet returned as keys: type-ahead, or the start of an escape
    // sequence. Never more than one unfinished sequence remains when more is read, so this
    // always has room.
    std::array<unsigned char, 512> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<int> second_code;  // of a two-code key whose prefix has been returned
    bool input_ended = false;        // read gave end of input; the buffer is all there is
    bool finished = false;           // KEY_READ_FAILED has been returned; it stays so
    bool failed = false;
};

key_reader reader;

// A request to terminate can come at any moment. Until the run holds its device nothing sounds
// and the terminal is as it was found, so the handler ends the program there and then: nothing
// that the program waits on (a document being read, a server that does not answer, a call into a
// library) can hold it. Once the run acts on requests itself, most often while a key is awaited
// with the terminal in raw mode and perhaps a note sounding, the handler only notes the signal
// and wakes the wait through a pipe of our own; the wait then puts the terminal back and returns,
// so that the run ends from normal code, and a timer sees to it that it does within a second. A
// request to suspend is always noted, and honoured by the wait.
//
// The handlers run in whichever thread the signal finds: what they share with the program is
// atomic, never locked.
constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
std::atomic<bool> run_acts_on_termination{false};
volatile std::sig_atomic_t suspend_requested = 0;
int wake_pipe[2] = {-1, -1};
// The keyboard played through has asked for a program since the last wait for a key took note
// (wake_key_wait_for_program): set from the thru's thread, taken by the wait, which the wake
// pipe wakes. Lock-free, as a JACK process callback sets it.
std::atomic<bool> program_wake_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The terminal's settings as found while it is in raw mode, for a handler that ends the program
// meanwhile to put back.
termios terminal_as_found{};
std::atomic<bool> terminal_is_raw{false};

// How long the run may take to end once asked to: releasing a note, resetting and closing a
// device take a fraction of it (the synthesizer lets a release ring out for up to half a second).
// Past it, the program ends from the timer's handler as it would before the device was open: a
// call into a library that does not return (its server stopped) must not keep it.
constexpr long RUN_END_LIMIT_NS = 750'000'000;
timer_t run_end_timer{};
std::atomic<bool> run_end_timer_made{false};

// Ends the program from a handler, leaving nothing behind that it would have put right.
[[noreturn]] void end_program(int signal)
{
    remove_file_being_written();
    if (terminal_is_raw.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_as_found);
    _exit(128 + signal);
}

void note_signal(int signal)
{
    const int saved_errno = errno;
    if (signal == SIGTSTP) {
        suspend_requested = 1;
    } else if (!run_acts_on_termination.load()) {
        end_program(signal);
    } else if (!termination_requested()) {
        note_termination_request(signal);
        if (run_end_timer_made.load()) {
            itimerspec limit{};
            limit.it_value.tv_nsec = RUN_END_LIMIT_NS;
            timer_settime(run_end_timer, 0, &limit, nullptr);
        }
    }
    [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], "s", 1);
    errno = saved_errno;
}

void end_run_past_its_limit(int)
{
    // Only the timer armed at a request sends it.
    if (const int signal = termination_request(); signal != 0)
        end_program(signal);
}

void handle_signal(int signal)
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // calls in the libraries carry on; our own wait is woken
    sigaction(signal, &action, nullptr);
}

void drain_wake_pipe()
{
    char drained[64];
    while (read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
}

// A standard stream closed before the program started leaves the lowest file descriptors free,
// and the first file that a MIDI library opens takes one: keys would then be read from a
// server's socket, or text written into it. prepare_key_input holds each such place with
// /dev/null; a closed standard input counts as input that cannot be read.
bool standard_input_was_closed = false;

void hold_closed_standard_streams()
{
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held != stream && held >= 0)
            close(held);
        if (held == stream && stream == STDIN_FILENO)
            standard_input_was_closed = true;
    }
}

// The handler must never block on a full pipe, and no program started later may inherit it.
// The flags are set after pipe() rather than with pipe2, which POSIX took up only in 2024 and
// macOS lacks: no other thread runs yet that could start a program in between.
bool open_wake_pipe()
{
    if (pipe(wake_pipe) != 0)
        return false;
    for (const int end : wake_pipe) {
        const int status_flags = fcntl(end, F_GETFL);
        if (status_flags == -1 || fcntl(end, F_SETFL, status_flags | O_NONBLOCK) == -1 ||
            fcntl(end, F_SETFD, FD_CLOEXEC) == -1) {
            for (int& opened : wake_pipe) {
                close(opened);
                opened = -1;
            }
            return false;
        }
    }
    return true;
}

constexpr const char* INPUT_ADVICE = "give it a terminal, or a file or pipe to read";

// One line, so that a failure is reported once however often the caller asks again.
void report_failure(const char* what, int error, const char* advice = INPUT_ADVICE)
{
    tell_user("%s: %s; %s", what, std::strerror(error), advice);
    reader.failed = true;
}

int finish()
{
    reader.finished = true;
    return KEY_READ_FAILED;
}

// Takes the next key from the buffer, passing over sequences without a code. With
// input_complete, an unfinished key at the end is decided on what there is.
std::optional<int> take_buffered_key(bool input_complete)
{
    while (reader.begin < reader.end) {
        const std::span<const unsigned char> bytes(reader.buffer.data() + reader.begin, reader.end - reader.begin);
        const decoded_key key = decode_key(bytes, input_complete);
        if (key.result == decoded_key::outcome::need_more)
            return std::nullopt;
        reader.begin += key.length;
        if (key.result == decoded_key::outcome::key) {
            if (key.code_count == 2)
                reader.second_code = key.codes[1];
            return key.codes[0];
        }
    }
    return std::nullopt;
}

enum class read_result { bytes, end_of_input, timed_out, error, terminated, suspend, program_asked };

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Appends what standard input has to the buffer, waiting until there is something, or until
// timeout_ms (when not negative) has passed, or a signal has come.
read_result read_more(int timeout_ms)
{
    if (reader.begin != 0) {
        std::memmove(reader.buffer.data(), reader.buffer.data() + reader.begin, reader.end - reader.begin);
        reader.end -= reader.begin;
        reader.begin = 0;
    }
    const long long deadline = monotonic_ms() + timeout_ms + 1;  // +1: round up
    for (;;) {
        if (termination_requested())
            return read_result::terminated;
        if (suspend_requested != 0)
            return read_result::suspend;
        if (program_wake_pending.exchange(false))
            return read_result::program_asked;
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const long long remaining = deadline - monotonic_ms();
            wait_ms = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        pollfd waited[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const int ready = poll(waited, wake_pipe[0] >= 0 ? 2 : 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            report_failure("cannot wait for keys on standard input", errno);
            return read_result::error;
        }
        if (waited[1].revents != 0) {
            drain_wake_pipe();
            continue;
        }
        if (ready == 0)
            return read_result::timed_out;

        const ssize_t count = read(STDIN_FILENO, reader.buffer.data() + reader.end, reader.buffer.size() - reader.end);
        if (count > 0) {
            reader.end += static_cast<std::size_t>(count);
            return read_result::bytes;
        }
        if (count == 0)
            return read_result::end_of_input;
        // Interrupted, or standard input was left non-blocking by someone else: wait again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        report_failure("cannot read keys from standard input", errno);
        return read_result::error;
    }
}

bool set_terminal_settings(const termios& settings)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Raw mode on a terminal for as long as a key is awaited; the settings as found afterwards.
// TCSANOW, not TCSAFLUSH: keys typed ahead must not be thrown away.
class raw_mode_while_waiting {
public:
    raw_mode_while_waiting() { enter(); }
    ~raw_mode_while_waiting() { leave(); }
    raw_mode_while_waiting(const raw_mode_while_waiting&) = delete;
    raw_mode_while_waiting& operator=(const raw_mode_while_waiting&) = delete;

    bool failed() const { return failed_; }

    // Takes the terminal's settings as they are now, and switches it to raw mode.
    void enter()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;  // not a terminal: its bytes are read as they are
        termios raw = saved_;
        // Every key reaches the program: no echo, no line editing, Ctrl+C/Z/\ and Ctrl+S/Q
        // as codes rather than signals and flow control, Enter as 13. Output is left alone.
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Known to a handler before the terminal is raw: putting back what is there is harmless.
        terminal_as_found = saved_;
        terminal_is_raw = true;
        if (!set_terminal_settings(raw)) {
            terminal_is_raw = false;
            report_failure("cannot switch the terminal to single-key input", errno,
                           "use another terminal, or a file or pipe");
            failed_ = true;
            return;
        }
        active_ = true;
    }

    // Puts the settings back as they were found.
    void leave()
    {
        // A failure here means the terminal has gone away, which the next read reports.
        if (active_) {
            set_terminal_settings(saved_);
            terminal_is_raw = false;
        }
        active_ = false;
    }

private:
    termios saved_{};
    bool active_ = false;
    bool failed_ = false;
};

suspend_listener device_suspension;

// A request to suspend (SIGTSTP, sent with kill: in raw mode Ctrl+Z is a key) is honoured
// while a key is awaited, with the terminal as it was found and the device let go of; at other
// times it stops the program at once, the terminal not being raw then.
class suspend_handled_while_waiting {
public:
    suspend_handled_while_waiting()
    {
        if (wake_pipe[0] < 0 || sigaction(SIGTSTP, nullptr, &found_) != 0 || found_.sa_handler == SIG_IGN)
            return;
        handle_signal(SIGTSTP);
        active_ = true;
    }
    ~suspend_handled_while_waiting()
    {
        if (active_)
            sigaction(SIGTSTP, &found_, nullptr);
    }
    suspend_handled_while_waiting(const suspend_handled_while_waiting&) = delete;
    suspend_handled_while_waiting& operator=(const suspend_handled_while_waiting&) = delete;

    // Stops the program, with the terminal as it was found, until it is continued; then the
    // device is taken hold of again, the terminal's settings are taken anew (the shell may have
    // changed them) and raw mode resumes.
    void suspend(raw_mode_while_waiting& raw_mode)
    {
        suspend_requested = 0;
        raw_mode.leave();
        if (device_suspension.before_stop != nullptr)
            device_suspension.before_stop(device_suspension.data);
        std::signal(SIGTSTP, SIG_DFL);
        std::raise(SIGTSTP);
        handle_signal(SIGTSTP);
        if (device_suspension.after_continue != nullptr)
            device_suspension.after_continue(device_suspension.data);
        raw_mode.enter();
    }

private:
    struct sigaction found_ {};
    bool active_ = false;
};

// Milliseconds from now until the deadline, never below 0; -1 (no limit) without one.
int milliseconds_until(const std::optional<steady_clock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
}

// What a wait for a key holds while it waits: the terminal in raw mode, and a request to suspend
// taken over.
struct key_wait {
    raw_mode_while_waiting raw_mode;
    suspend_handled_while_waiting suspension;
};

// Held from one read to the next while keys follow one another (keep_keys_raw_between_reads).
std::optional<key_wait> held_wait;
bool hold_between_reads = false;

int wait_for_key(key_wait& wait, const std::optional<steady_clock::time_point>& deadline)
{
    raw_mode_while_waiting& raw_mode = wait.raw_mode;
    suspend_handled_while_waiting& suspension = wait.suspension;
    for (;;) {
        // The rest of an escape sequence is waited for briefly, the next key until the deadline.
        // An unfinished sequence that the deadline cuts short stays in the buffer for the next call.
        const bool unfinished_key_buffered = reader.begin < reader.end;
        const int until_deadline = milliseconds_until(deadline);
        int wait_ms = until_deadline;
        if (unfinished_key_buffered && (wait_ms < 0 || wait_ms > ESCAPE_SEQUENCE_WAIT_MS))
            wait_ms = ESCAPE_SEQUENCE_WAIT_MS;
        const read_result result = read_more(wait_ms);
        switch (result) {
        case read_result::bytes:
            if (const std::optional<int> code = take_buffered_key(false))
                return *code;
            break;
        case read_result::timed_out:
            if (wait_ms == until_deadline)
                return KEY_TIMED_OUT;
            if (const std::optional<int> code = take_buffered_key(true))
                return *code;
            break;
        case read_result::end_of_input:
            reader.input_ended = true;
            if (const std::optional<int> code = take_buffered_key(true))
                return *code;
            return finish();
        case read_result::suspend:
            suspension.suspend(raw_mode);
            if (raw_mode.failed())
                return finish();
            break;
        case read_result::program_asked:
            // An escape sequence begun stays in the buffer for the next wait.
            return KEY_PROGRAM_ASKED;
        case read_result::error:
        case read_result::terminated:
            return finish();
        }
    }
}

int read_key_before(const std::optional<steady_clock::time_point>& deadline)
{
    if (termination_requested())
        return finish();
    if (reader.second_code) {
        const int code = *reader.second_code;
        reader.second_code.reset();
        return code;
    }
    if (reader.finished)
        return KEY_READ_FAILED;
    if (standard_input_was_closed) {
        report_failure("cannot read keys from standard input", EBADF);
        return finish();
    }
    // A key already read needs no terminal.
    if (const std::optional<int> code = take_buffered_key(reader.input_ended))
        return *code;
    if (reader.input_ended)
        return finish();

    if (hold_between_reads) {
        if (!held_wait)
            held_wait.emplace();
        if (held_wait->raw_mode.failed())
            return finish();
        return wait_for_key(*held_wait, deadline);
    }
    key_wait wait;
    if (wait.raw_mode.failed())
        return finish();
    return wait_for_key(wait, deadline);
}

}  // namespace

void prepare_key_input()
{
    hold_closed_standard_streams();
    // Without the pipe a wait for a key still wakes, its poll interrupted, but for a request that
    // comes just before it begins.
    open_wake_pipe();
    for (const int signal : TERMINATION_SIGNALS) {
        // A signal ignored when the program started (as nohup leaves SIGHUP) stays ignored.
        struct sigaction found {};
        if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler != SIG_IGN)
            handle_signal(signal);
    }
    // A reader that goes away shows as a failed write, which the stepper acts on; it must
    // not kill the program between a note's start and its release.
    std::signal(SIGPIPE, SIG_IGN);
}

void hand_termination_requests_to_the_run()
{
    if (run_acts_on_termination)
        return;
    struct sigaction past_limit {};
    past_limit.sa_handler = end_run_past_its_limit;
    sigfillset(&past_limit.sa_mask);
    sigevent expiry{};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = SIGALRM;
    if (sigaction(SIGALRM, &past_limit, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &expiry, &run_end_timer) == 0)
        run_end_timer_made = true;
    run_acts_on_termination = true;
}

int read_key()
{
    return read_key_before(std::nullopt);
}

int read_key_until(steady_clock::time_point deadline)
{
    return read_key_before(deadline);
}

bool key_code_follows()
{
    return reader.second_code.has_value();
}

void keep_keys_raw_between_reads(bool keep)
{
    hold_between_reads = keep;
    if (!keep)
        held_wait.reset();
}

void set_suspend_listener(const suspend_listener& listener)
{
    device_suspension = listener;
}

int key_input_exit_status()
{
    if (const int signal = termination_request(); signal != 0)
        return 128 + signal;
    return reader.failed ? 1 : 0;
}

void wake_key_wait_for_program()
{
    program_wake_pending.store(true);
    // A full pipe already wakes the wait: the write never blocks, and its failure changes nothing.
    if (wake_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], "p", 1);
    }
}

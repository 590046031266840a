/*
 * Stands in for the real window in tests: the test's calls run the configuration's callbacks on
 * the calling thread, and what the program does through its handle is recorded for the test to
 * read back as copies. One mutex guards the records, and it is never held while a callback runs on
 * the same thread, so callbacks may call back into the window. Dialog callbacks run on threads of
 * their own, which finish_dialogs joins.
 */
#include "platform/fake_window.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tarnwick::platform {
namespace {

class NoShell final : public ShellOpener {
  public:
    std::expected<void, std::string> open_url(std::string_view) override { return refusal(); }
    std::expected<void, std::string> open_path(const std::filesystem::path&) override {
        return refusal();
    }
    std::expected<void, std::string> reveal_file(const std::filesystem::path&) override {
        return refusal();
    }

  private:
    static std::expected<void, std::string> refusal() {
        return std::unexpected("no shell in this test");
    }
};

// What the handler holds: refuses as the real window does when dropped unanswered.
class FakeReply final : public InvocationReply {
  public:
    FakeReply(std::string command, std::shared_ptr<PendingInvocation> pending)
        : command_(std::move(command)), pending_(std::move(pending)) {}
    // Runs after an answer or refusal too, where it changes nothing because settle keeps only the
    // first outcome.
    ~FakeReply() override { pending_->settle({false, detail::unanswered_text(command_)}); }
    void answer(std::string json) override { pending_->settle({true, std::move(json)}); }
    void refuse(std::string text) override { pending_->settle({false, std::move(text)}); }

  private:
    const std::string command_;
    const std::shared_ptr<PendingInvocation> pending_;
};

}  // namespace

// ---- PendingInvocation ----

std::optional<PendingInvocation::Outcome> PendingInvocation::outcome() const {
    const std::lock_guard lock(lock_);
    return outcome_;
}

std::optional<PendingInvocation::Outcome> PendingInvocation::wait(
    std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    // The predicate returns at once when the outcome is already there and ignores spurious
    // wakeups; after a timeout the result is empty.
    settled_.wait_for(lock, limit, [&] { return outcome_.has_value(); });
    return outcome_;
}

void PendingInvocation::settle(Outcome outcome) {
    {
        const std::lock_guard lock(lock_);
        if (outcome_) return;
        outcome_ = std::move(outcome);
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    settled_.notify_all();
}

// ---- FakeWindow ----

std::shared_ptr<FakeWindow> FakeWindow::make(WindowConfig config,
                                             std::shared_ptr<ShellOpener> shell) {
    // make_shared cannot reach the private constructor. The window must be owned by a shared_ptr,
    // or shared_from_this would throw in start, invoke and launch_again.
    return std::shared_ptr<FakeWindow>(new FakeWindow(std::move(config), std::move(shell)));
}

// A null opener is replaced here, so shell() can dereference without a check.
FakeWindow::FakeWindow(WindowConfig config, std::shared_ptr<ShellOpener> shell)
    : config_(std::move(config)), shell_(shell ? std::move(shell) : std::make_shared<NoShell>()) {}

// A std::thread destroyed while still joinable ends the process, so the dialog threads are dealt
// with before the members go.
FakeWindow::~FakeWindow() {
    finish_dialogs();
}

// A refusal from the first step skips the setup step, and either refusal returns before the window
// is marked open. The lock is taken only to store the text, after the step has returned.
void FakeWindow::start() {
    if (config_.before_window) {
        if (auto allowed = config_.before_window(); !allowed) {
            const std::lock_guard lock(lock_);
            refusal_ = std::move(allowed.error());
            return;
        }
    }
    if (config_.setup) {
        if (auto set_up = config_.setup(shared_from_this()); !set_up) {
            const std::lock_guard lock(lock_);
            refusal_ = std::move(set_up.error());
            return;
        }
    }
    set_window_open(true);
}

std::optional<std::string> FakeWindow::refusal() const {
    const std::lock_guard lock(lock_);
    return refusal_;
}

bool FakeWindow::window_open() const {
    const std::lock_guard lock(lock_);
    return window_open_;
}

std::shared_ptr<PendingInvocation> FakeWindow::invoke(std::string command, std::string args_json) {
    auto pending = std::make_shared<PendingInvocation>();
    // This local reference keeps the reply alive during the handler. If the handler returns true
    // and kept no copy, the reply dies as invoke returns, and the invocation is then settled as
    // unanswered.
    auto reply = std::make_shared<FakeReply>(command, pending);
    const bool handled =
        config_.invoke && config_.invoke(shared_from_this(), Invocation{command, args_json, reply});
    // Also reached when no handler is configured. If the handler settled the reply and still
    // returned false, its own outcome stands.
    if (!handled) reply->refuse(detail::command_not_found_text(command));
    return pending;
}

SchemeResponse FakeWindow::fetch(std::string_view scheme, SchemeRequest request) {
    if (request.path.empty()) request.path.push_back('/');
    // When a scheme is registered twice, the first entry answers.
    for (const auto& [name, handler] : config_.schemes) {
        if (name == scheme) return detail::with_cross_origin_header(handler(request));
    }
    return detail::with_cross_origin_header(SchemeResponse{404, "text/plain", {}, {}});
}

void FakeWindow::drop_files(const std::vector<std::string>& paths) {
    emit(files_dropped_event, detail::dropped_files_payload(paths));
}

void FakeWindow::launch_again() {
    if (config_.second_start) config_.second_start(shared_from_this());
}

void FakeWindow::set_window_open(bool open) {
    const std::lock_guard lock(lock_);
    window_open_ = open;
}

void FakeWindow::prepare_dialog_answer(std::optional<std::vector<ChosenEntry>> chosen) {
    const std::lock_guard lock(lock_);
    dialog_answers_.push_back(std::move(chosen));
}

// An empty list still gives a present but empty choice, which differs from the absent value that
// means cancelled.
std::optional<std::vector<ChosenEntry>> FakeWindow::chosen_paths(std::vector<std::string> paths) {
    std::vector<ChosenEntry> entries;
    for (auto& path : paths)
        entries.push_back({std::move(path), false});
    return entries;
}

std::optional<std::vector<ChosenEntry>> FakeWindow::chosen_url(std::string url) {
    return std::vector<ChosenEntry>{{std::move(url), true}};
}

void FakeWindow::finish_dialogs() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(lock_);
        // Taken out under the lock but joined without it: a callback that emits needs the same
        // lock, and joining while holding it would deadlock. Dialogs opened during the wait land
        // in the emptied list, for the next call.
        threads.swap(dialog_threads_);
    }
    for (auto& thread : threads) {
        // The last owner of the window may be a dialog's own callback.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself.
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

std::vector<EmittedEvent> FakeWindow::events() const {
    const std::lock_guard lock(lock_);
    return events_;
}

std::vector<EmittedEvent> FakeWindow::wait_for_events(std::string_view event, std::size_t count,
                                                      std::chrono::milliseconds limit) const {
    // Reads events_ without locking, so the caller must hold lock_; wait_for holds it whenever it
    // runs the predicate.
    const auto named = [&] {
        std::vector<EmittedEvent> found;
        for (const auto& emitted : events_) {
            if (emitted.event == event) found.push_back(emitted);
        }
        return found;
    };
    std::unique_lock lock(lock_);
    emitted_.wait_for(lock, limit, [&] { return named().size() >= count; });
    // Every match so far, including events from before the call: possibly more than count, or
    // fewer after a timeout.
    return named();
}

std::vector<FileDialog> FakeWindow::dialogs() const {
    const std::lock_guard lock(lock_);
    return dialogs_;
}

int FakeWindow::times_brought_to_front() const {
    const std::lock_guard lock(lock_);
    return brought_to_front_;
}

std::optional<int> FakeWindow::quit_code() const {
    const std::lock_guard lock(lock_);
    return quit_code_;
}

void FakeWindow::emit(std::string_view event, std::string payload_json) {
    {
        const std::lock_guard lock(lock_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    emitted_.notify_all();
}

void FakeWindow::open_dialog(FileDialog dialog, DialogCallback callback) {
    const std::lock_guard lock(lock_);
    dialogs_.push_back(std::move(dialog));
    // Answers are used in order: with one choice and then a cancel prepared, the first dialog gets
    // the choice, the second is cancelled, and a third finds the queue empty and is cancelled too.
    std::optional<std::vector<ChosenEntry>> chosen;
    if (!dialog_answers_.empty()) {
        chosen = std::move(dialog_answers_.front());
        dialog_answers_.pop_front();
    }
    // Started under the lock, so a callback that emits waits until this call has let go of it.
    dialog_threads_.emplace_back(
        [callback = std::move(callback), chosen = std::move(chosen)] { callback(chosen); });
}

ShellOpener& FakeWindow::shell() {
    return *shell_;
}

std::expected<void, FrontError> FakeWindow::bring_window_to_front(std::string_view label) {
    const std::lock_guard lock(lock_);
    // Fails before start has opened the window, so also during the setup step unless the test
    // opened it by hand.
    if (!window_open_ || label != config_.window.label) {
        return std::unexpected(FrontError{true, fmt::format("there is no window {}", label)});
    }
    ++brought_to_front_;
    return {};
}

// Only records the code, a later call replacing an earlier one; nothing is stopped.
void FakeWindow::quit(int code) {
    const std::lock_guard lock(lock_);
    quit_code_ = code;
}

}  // namespace tarnwick::platform

// The window for tests: takes the same configuration as the real one and lets the test stand for
// the page and the user: it invokes commands, fetches from the schemes, drops files, launches the
// program again and answers file dialogs; it records the events emitted to the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/window.hpp"

namespace tarnwick::platform {

// One invocation as the page sees it: settled once with an answer or a refusal.
class PendingInvocation {
  public:
    struct Outcome {
        bool answered = false;
        // The answer's JSON text, or the refusal text.
        std::string text;

        bool operator==(const Outcome&) const = default;
    };

    // Now, without waiting: none while the invocation is outstanding.
    std::optional<Outcome> outcome() const;
    // Waits until it settles, at most that long.
    std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // For the reply: the first settling counts.
    void settle(Outcome outcome);

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable settled_;
    std::optional<Outcome> outcome_;
};

struct EmittedEvent {
    std::string event;
    std::string payload_json;

    bool operator==(const EmittedEvent&) const = default;
};

class FakeWindow final : public AppHandle, public std::enable_shared_from_this<FakeWindow> {
  public:
    // Without an opener, every open and show fails with "no shell in this test".
    static std::shared_ptr<FakeWindow> make(WindowConfig config,
                                            std::shared_ptr<ShellOpener> shell = nullptr);
    ~FakeWindow() override;

    // ---- the test as the page and the user ----

    // The step before the window and the setup step, as the real window runs them at start;
    // opens the window unless one of them refused the start.
    void start();
    // The text the start was refused with; none when it was not.
    std::optional<std::string> refusal() const;
    bool window_open() const;
    // On the calling thread, which stands for the window's; refused with "Command {} not found"
    // when the handler does not know the command.
    std::shared_ptr<PendingInvocation> invoke(std::string command, std::string args_json = "{}");
    // As the scheme's handler answers, with the header every answer gets; 404 for a scheme not
    // registered.
    SchemeResponse fetch(std::string_view scheme, SchemeRequest request);
    // Files dragged from the desktop and dropped: the page hears the dropped-files event.
    void drop_files(const std::vector<std::string>& paths);
    // The program launched again while this one runs.
    void launch_again();
    // Whether a window "main" is open (after start) for bring_window_to_front.
    void set_window_open(bool open);

    // The next file dialog opened gets this answer: entries chosen, or none for cancelled.
    // Dialogs without a prepared answer are cancelled.
    void prepare_dialog_answer(std::optional<std::vector<ChosenEntry>> chosen);
    static std::optional<std::vector<ChosenEntry>> chosen_paths(std::vector<std::string> paths);
    // A location that is not a file on this computer, as a dialog gives it.
    static std::optional<std::vector<ChosenEntry>> chosen_url(std::string url);
    // Waits for the callbacks of every dialog opened so far to end.
    void finish_dialogs();

    // ---- what the program did ----

    std::vector<EmittedEvent> events() const;
    // Waits, at most that long, until `count` events of that name have been emitted; gives them.
    std::vector<EmittedEvent> wait_for_events(
        std::string_view event, std::size_t count = 1,
        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::vector<FileDialog> dialogs() const;
    int times_brought_to_front() const;
    std::optional<int> quit_code() const;

    // ---- AppHandle ----

    void emit(std::string_view event, std::string payload_json) override;
    void open_dialog(FileDialog dialog, DialogCallback callback) override;
    ShellOpener& shell() override;
    std::expected<void, FrontError> bring_window_to_front(std::string_view label) override;
    void quit(int code) override;

  private:
    FakeWindow(WindowConfig config, std::shared_ptr<ShellOpener> shell);

    const WindowConfig config_;
    const std::shared_ptr<ShellOpener> shell_;
    mutable std::mutex lock_;
    mutable std::condition_variable emitted_;
    std::vector<EmittedEvent> events_;
    std::vector<FileDialog> dialogs_;
    std::deque<std::optional<std::vector<ChosenEntry>>> dialog_answers_;
    std::vector<std::thread> dialog_threads_;
    bool window_open_ = false;
    std::optional<std::string> refusal_;
    int brought_to_front_ = 0;
    std::optional<int> quit_code_;
};

}  // namespace tarnwick::platform

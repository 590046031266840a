// The one way to start work on a thread of its own. A thread carries a label that names it (to a
// debugger too), its log lines and its failure texts; it is counted while it runs; anything thrown
// out of its body is caught at the top and logged with that label. A job the user waits on holds
// the busy text, which keeps a second job from starting. Long work never runs under the model
// lock: a job takes what it needs under the lock before it starts, and takes the lock again only to
// apply its outcome.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/app_fwd.hpp"
#include "core/img_build.hpp"

namespace tarnwick::app {

// How a job stands to the busy text.
enum class BusyClaim {
    // A thread the user does not wait on: a read and its watchdog, routing, the table's figures.
    none,
    // The starter set the label as the busy text under the model lock, in the step that planned
    // the job.
    held,
    // `start_job` sets the label as the busy text, and refuses the job while another holds one.
    when_idle,
};

struct Job {
    // Its first 15 bytes name the thread for a debugger.
    std::string label = {};
    BusyClaim busy = BusyClaim::none;
    // On the thread, without the model lock; applies its own outcome, which gives up the busy
    // text. Should it throw, the busy text is cleared all the same while it is still this job's
    // claim.
    std::function<void()> body = nullptr;
    // After the body and its outcome: what follows it (another read, routing again).
    std::function<void()> then = nullptr;
    // Should no thread start, under the model lock: takes back what the starter did besides the
    // busy text. The failure is logged and shown as an error notice.
    std::function<void(AppModel&)> undo = nullptr;
    // Should no thread start: the starter's own way back, given the system's reason, in place of
    // `undo`, the log line and the notice. The busy text the job claimed is given up first.
    std::function<void(const std::string&)> not_started = nullptr;
};

enum class JobStart { running, refused, no_thread };

// Runs a part of a thread that should never end by a fault: anything thrown out of it is logged
// as "{label} stopped because of a bug in Tarnwick ({}); it starts again when Tarnwick is opened
// again", and only that thread ends.
void run_guarded_loop(std::string_view label, const std::function<void()>& loop);

// Sets the text as the busy text when none is set; false otherwise.
bool claim_busy_text(AppModel& model, std::string_view text);

JobStart start_job(const std::shared_ptr<App>& app, Job job);

// From a job's thread: "{label} · {whole percent}%" as the busy text, then the state pushed.
void show_job_progress(App& app, std::string_view label, double fraction);

// A step's progress shown in the busy text under the title the step reports.
class BusyProgress final : public core::ProgressReporter {
  public:
    explicit BusyProgress(App& app) : app_(app) {}
    void report(std::string_view title, double fraction) override {
        show_job_progress(app_, title, fraction);
    }

  private:
    App& app_;
};

}  // namespace tarnwick::app

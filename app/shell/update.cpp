/*
 * Looks up the newest published version in a JSON file fetched over HTTPS, compares it with the
 * running one, and opens the product site's links in the browser. The endless check loop fetches
 * and parses the file, then leaves a notice in one slot and the parsed entry in another, each slot
 * under its own lock. A failed check ends as a message for the log and leaves both slots as they
 * were. Whether a link counts as the product site's own is decided in one place, which the
 * in-place update test and the download links share.
 */
#include "app/shell/update.hpp"

#include <charconv>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "core/xml.hpp"
#include "platform/https.hpp"

namespace tarnwick::app {
namespace {

// Splits at the dots after dropping white space and leading "v"s, so "v1.10.2" gives 1, 10, 2. A
// piece that is not wholly a number, or is too large for 64 bits, counts as 0 but keeps its place:
// "1.2-beta.3" gives 1, 0, 3. The result has at least one part, even for empty text.
std::vector<std::uint64_t> version_parts(std::string_view text) {
    text = core::trim_white_space(text);
    while (text.starts_with('v'))
        text.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // Without a further dot the length is far larger than what remains, and substr cuts it to
        // the end of the text.
        std::string_view part = text.substr(start, dot - start);
        if (part.starts_with('+')) part.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        const bool whole = error == std::errc() && end == part.data() + part.size() &&
                           !part.empty() && part.front() != '-' && part.front() != '+';
        parts.push_back(whole ? value : 0);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Null both when the member is missing and when it holds something other than a string, so callers
// treat the two alike.
const std::string* string_member(const core::JsonValue& object, std::string_view key) {
    const core::JsonValue* member = object.find(key);
    return member ? std::get_if<std::string>(&member->data) : nullptr;
}

// "2026-11-08" as "8 NOV 2026"; none for any other form or an impossible date.
std::optional<std::string> release_date_text(std::string_view text) {
    static constexpr const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // The digits must fill the whole field; from_chars alone would accept "1x" as 1.
    const auto number = [&](std::size_t at, std::size_t length, auto& out) {
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, out);
        return error == std::errc() && end == text.data() + at + length;
    };
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                           std::chrono::day(day)};
    // Refuses dates such as 30 February, and also keeps the month within 1 to 12 for the table
    // index below.
    if (!date.ok()) return std::nullopt;
    return fmt::format("{} {} {}", day, months[month - 1], year);
}

// Only the text's ASCII capitals are lowered, so the ending itself must be given in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    const std::string_view tail = text.substr(text.size() - end.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

// A member "updating" that is present but null counts as no update running.
bool update_under_way(const core::JsonValue& status) {
    const core::JsonValue* updating = status.find("updating");
    return updating && !std::holds_alternative<std::nullptr_t>(updating->data);
}

}  // namespace

std::string user_agent_header(std::string_view running_version) {
    return fmt::format("User-Agent: Tarnwick/{} ({})", running_version, running_system_name);
}

// Compares number by number from the left, so "1.10" is newer than "1.9". The shorter list is
// padded with zeros, since otherwise "1.2.0" would count as newer than "1.2" merely for being
// longer.
bool is_version_newer(std::string_view a, std::string_view b) {
    std::vector<std::uint64_t> left = version_parts(a);
    std::vector<std::uint64_t> right = version_parts(b);
    const std::size_t length = std::max(left.size(), right.size());
    left.resize(length, 0);
    right.resize(length, 0);
    return left > right;
}

std::string version_file_address(
    const std::function<std::optional<std::string>(const char*)>& environment) {
    // A value of nothing but white space counts as unset.
    if (const auto value = environment("TARNWICK_VERSION_URL");
        value && !core::trim_white_space(*value).empty()) {
        return *value;
    }
    return fmt::format("{}/version.json", product_site);
}

// Only unreadable JSON or a missing version is an error. The date, link and signature may be
// absent, and later steps then do without them.
std::expected<NewerVersion, std::string> read_version_file(std::string_view address,
                                                           std::string_view text,
                                                           std::string_view running_version) {
    core::JsonReader reader(text);
    core::JsonValue value;
    if (!reader.read_value(value) || !reader.finish()) {
        return std::unexpected(fmt::format("{} is not JSON: {}", address, reader.error().text()));
    }
    const core::JsonValue* windows = value.find("windows");
    const std::string* version = windows ? string_member(*windows, "version") : nullptr;
    if (!version) return std::unexpected(fmt::format("{} names no Windows version", address));

    NewerVersion entry;
    entry.version = *version;
    if (const std::string* date = string_member(*windows, "date")) {
        entry.date_text = release_date_text(*date);
    }
    // The "x64" link wins; "url" is used only when "x64" is missing or not a string.
    if (const std::string* url = string_member(*windows, "x64")) {
        entry.url = *url;
    } else if (const std::string* fallback = string_member(*windows, "url")) {
        entry.url = *fallback;
    }
    if (const std::string* signature = string_member(*windows, "x64_signature")) {
        entry.signature = *signature;
    }
    entry.newer = is_version_newer(entry.version, running_version);
    return entry;
}

std::expected<NewerVersion, std::string> fetch_version_file(const VersionFileFetch& fetch) {
    auto body = platform::https_get({fetch.address,
                                     {user_agent_header(fetch.running_version)},
                                     fetch.time_limit,
                                     10 * 1024 * 1024,
                                     fetch.ca_file,
                                     // A longer file is read as far as that, as JSON.
                                     true});
    if (!body) return std::unexpected(fmt::format("{}: {}", fetch.address, body.error()));
    return read_version_file(fetch.address, *body, fetch.running_version);
}

// The slash right after the site is required, because a longer host name could begin with the same
// characters. The bare site without a slash therefore does not count, and the size test keeps the
// index within the link.
bool is_on_product_site(std::string_view link) {
    return link.size() > product_site.size() && link.starts_with(product_site) &&
           link[product_site.size()] == '/';
}

// The signature is tested only for being present. The link must end in ".exe" in any letter case,
// so one with a query after the file name does not qualify.
bool can_update_in_place(const NewerVersion& entry, bool can_start_installers) {
    return can_start_installers && entry.url && entry.signature && is_on_product_site(*entry.url) &&
           ends_with_ignoring_case(*entry.url, ".exe");
}

core::JsonValue build_update_notice(const NewerVersion& entry, std::string_view running_version,
                                    bool can_start_installers) {
    core::JsonValue notice = core::JsonValue::object();
    notice.set("version", core::JsonValue(entry.version));
    notice.set("title", core::JsonValue(fmt::format("VERSION {} IS OUT", entry.version)));
    notice.set("text", core::JsonValue(fmt::format(
                           "This is {}. The new version came out{}; your backups, saved lines and "
                           "settings stay as they are and carry over to it.",
                           running_version,
                           entry.date_text ? fmt::format(" on {}", *entry.date_text) : "")));
    // An entry without a link still gives the notice somewhere to lead: the site itself.
    notice.set("url", core::JsonValue(entry.url.value_or(std::string(product_site))));
    notice.set("inPlace", core::JsonValue(can_update_in_place(entry, can_start_installers)));
    return notice;
}

// Puts the running version into the query as "from", replacing an earlier one, so repeated calls
// do not pile up. With version 1.2, a query and fragment of "?x=1&from=0.9#top" become
// "?x=1&from=1.2#top". Links off the product site come back unchanged.
std::string prepare_site_link(std::string_view link, std::string_view running_version) {
    if (!is_on_product_site(link)) return std::string(link);
    std::optional<std::string_view> fragment;
    // The fragment is cut off first, as a question mark after the hash belongs to it and not to
    // the query.
    if (const std::size_t hash = link.find('#'); hash != std::string_view::npos) {
        fragment = link.substr(hash + 1);
        link = link.substr(0, hash);
    }
    std::string_view base = link;
    std::string_view query;
    if (const std::size_t question = link.find('?'); question != std::string_view::npos) {
        base = link.substr(0, question);
        query = link.substr(question + 1);
    }
    std::string pairs;
    // The last pair sets start to one past the query's size, which ends the loop; an empty query
    // takes one round and adds nothing. Each kept pair brings its own "&", so "from" can follow
    // directly.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty() && !pair.starts_with("from=")) {
            pairs += pair;
            pairs += '&';
        }
        start = end + 1;
    }
    std::string result = fmt::format("{}?{}from={}", base, pairs, running_version);
    if (fragment) result += fmt::format("#{}", *fragment);
    return result;
}

std::string check_for_newer_version(UpdateSlots& slots, const UpdateShell& shell,
                                    const VersionFileFetch& fetch, bool can_start_installers) {
    const auto entry = fetch_version_file(fetch);
    if (!entry) return fmt::format("could not check for a newer version: {}", entry.error());

    core::JsonValue status =
        entry->newer ? build_update_notice(*entry, fetch.running_version, can_start_installers)
                     : core::JsonValue();
    {
        // The test and the write share one lock, so an update that starts in between cannot have
        // its progress overwritten by a notice.
        std::lock_guard lock(slots.status_lock);
        if (!update_under_way(slots.status)) slots.status = std::move(status);
    }
    {
        // Unlike the status, this slot is replaced even during an update, and emptied when the
        // published version is not newer. The two locks are never held together, so no locking
        // order arises between them here.
        std::lock_guard lock(slots.newer_lock);
        slots.newer = entry->newer ? std::optional(*entry) : std::nullopt;
    }
    // Called with both locks released, so the callback may take them itself to read the slots.
    if (shell.push_state) shell.push_state();
    return fmt::format("newest Windows version on {}: {} (this is {})", product_site_host,
                       entry->version, fetch.running_version);
}

// Reads the clock again after each minute's sleep, so a clock that jumps past the deadline ends
// the wait after the current step. A clock set back lengthens the wait.
void wait_an_hour(const WallClock& clock, const Sleeper& sleep) {
    const auto deadline = clock() + std::chrono::seconds(3600);
    while (clock() < deadline)
        sleep(std::chrono::seconds(60));
}

// Never returns, so it needs a thread of its own, and everything passed by reference must outlive
// that thread. The first check runs at once, and installer support is asked for anew each round.
void run_update_check_loop(UpdateSlots& slots, const UpdateShell& shell,
                           const VersionFileFetch& fetch, const InstallerSupport& installers,
                           const WallClock& clock, const Sleeper& sleep) {
    std::optional<std::string> last_message;
    for (;;) {
        std::string message = check_for_newer_version(slots, shell, fetch, installers());
        // Logs only a changed outcome, so hourly checks with the same result leave one line. The
        // first message always differs from the empty optional.
        if (message != last_message) {
            write_log_line(message);
            last_message = std::move(message);
        }
        wait_an_hour(clock, sleep);
    }
}

// A failure goes only to the log; callers get no result. The opener is used without a test, so it
// must be set.
void open_url_in_browser(const UpdateShell& shell, std::string_view url) {
    if (auto opened = shell.opener->open_url(url); !opened) {
        log_error(fmt::format("could not open {} in the browser: {}", url, opened.error()));
    }
}

void show_browser_download_notice(const UpdateShell& shell) {
    shell.show_notice(
        "The new version is downloading in your browser. Quit Tarnwick before you run it, so the "
        "old and the new are not open together.");
}

void open_download_page_instead(const UpdateShell& shell, std::string_view version,
                                std::optional<std::string_view> url,
                                std::string_view running_version) {
    // A missing link, or one off the product site, is replaced by the site itself.
    std::string link =
        url && is_on_product_site(*url) ? std::string(*url) : std::string(product_site);
    write_log_line(fmt::format("opening {} for version {}", link, version));
    // Only download links carry the running version. The log line above shows the link before it
    // is added.
    if (link.find("/download/") != std::string::npos)
        link = prepare_site_link(link, running_version);
    open_url_in_browser(shell, link);
    show_browser_download_notice(shell);
}

void open_site(const UpdateShell& shell) {
    open_url_in_browser(shell, product_site);
}

// Passes a product site link on unchanged, without adding the running version or showing the
// download notice.
void open_download(const UpdateShell& shell, std::string_view url) {
    if (is_on_product_site(url)) {
        open_url_in_browser(shell, url);
        return;
    }
    write_log_line(fmt::format("open download: {} is not on {}; opening the site instead", url,
                               product_site_host));
    open_url_in_browser(shell, product_site);
}

}  // namespace tarnwick::app

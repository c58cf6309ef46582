#include "tools/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/path_text.hpp"
#include "app/text.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace velnar {

namespace {

constexpr std::string_view kStartFailed = "{} başlatılamadı: {}";
constexpr std::string_view kTimedOut = "{} zaman aşımına uğradı";
constexpr std::string_view kCommandLine = "$ {}";

// How often the deadline is looked at while nothing arrives.
constexpr std::chrono::milliseconds kSlice{200};
// One read of a reader: what a full pipe holds, so a flood of output is taken in few reads.
constexpr std::size_t kReadBuffer = 65536;
// Far enough for any caller; keeps the deadline's arithmetic clear of overflow.
constexpr std::chrono::seconds kLongestLimit{std::chrono::hours(24 * 365 * 10)};
// The lines of an error's output.
constexpr std::size_t kCaptureTail = 12;
constexpr std::size_t kSinkTail = 10;

// The complete lines of one read, in one piece of text, so that a flood of short lines costs one
// hand-over per read rather than one per line.
struct LineBatch {
  Stream stream = Stream::Out;
  std::string text;
  std::vector<std::size_t> ends;  // the end of each line in `text`
};

// Lines from the two readers to the calling thread. It counts as closed once both readers have
// ended and everything they sent has been taken.
class LineChannel {
 public:
  void push(LineBatch batch) {
    {
      std::lock_guard lock(m_mutex);
      m_batches.push_back(std::move(batch));
    }
    m_ready.notify_one();
  }

  void writer_done() {
    {
      std::lock_guard lock(m_mutex);
      --m_writers;
    }
    m_ready.notify_one();
  }

  // Waits up to `slice` for lines and moves them into `out`. True when the channel is closed.
  bool take(std::vector<LineBatch>& out, std::chrono::milliseconds slice) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, slice, [&] { return !m_batches.empty() || m_writers == 0; });
    out.swap(m_batches);
    return m_batches.empty() && out.empty() && m_writers == 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::vector<LineBatch> m_batches;
  int m_writers = 2;
};

// Turns the bytes of one line (up to, not including, its line feed) into its text: trailing
// carriage returns and line feeds dropped, only what follows the last remaining carriage return
// kept, ill-formed UTF-8 replaced. A carriage return is never part of a multi-byte sequence, so
// cutting at it before decoding gives the same text as decoding first.
void finish_line(std::string_view bytes, LineBatch& batch) {
  while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n'))
    bytes.remove_suffix(1);
  if (const auto cr = bytes.rfind('\r'); cr != std::string_view::npos) bytes.remove_prefix(cr + 1);
  if (is_valid_utf8(bytes)) {
    batch.text += bytes;
  } else {
    batch.text += utf8_lossy(bytes);
  }
  batch.ends.push_back(batch.text.size());
}

// The body of one reader thread: reads its pipe until the end, a read error or the stop signal,
// and sends every complete line on; a last line without a line feed is sent at the end.
void read_lines(platform::UniqueFd pipe, Stream stream, const platform::StopSignal& stop,
                LineChannel& channel) {
  std::array<char, kReadBuffer> buffer;
  std::string pending;  // a line that spans reads
  const auto fresh_batch = [stream] { return LineBatch{stream, {}, {}}; };
  const auto end = platform::read_until_stopped(pipe, stop, buffer, [&](std::string_view piece) {
    LineBatch batch = fresh_batch();
    std::size_t start = 0;
    for (std::size_t lf = piece.find('\n'); lf != std::string_view::npos;
         lf = piece.find('\n', start)) {
      if (pending.empty()) {
        finish_line(piece.substr(start, lf - start), batch);
      } else {
        pending.append(piece.substr(start, lf - start));
        finish_line(pending, batch);
        pending.clear();
      }
      start = lf + 1;
    }
    pending.append(piece.substr(start));
    if (!batch.ends.empty()) channel.push(std::move(batch));
  });
  if (end == platform::ReadEnd::End && !pending.empty()) {
    LineBatch batch = fresh_batch();
    finish_line(pending, batch);
    channel.push(std::move(batch));
  }
  channel.writer_done();
}

// The two reader threads of a run. Dropping them stops and joins both: no thread outlives its run.
class Readers {
 public:
  Readers(platform::UniqueFd out, platform::UniqueFd err, LineChannel& channel) {
    m_threads[0] =
        std::thread(read_lines, std::move(out), Stream::Out, std::cref(m_stop), std::ref(channel));
    try {
      m_threads[1] = std::thread(read_lines, std::move(err), Stream::Err, std::cref(m_stop),
                                 std::ref(channel));
    } catch (...) {
      stop_and_join();  // a joinable thread must not be dropped
      throw;
    }
  }
  ~Readers() { stop_and_join(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // After both streams ended: nothing to stop.
  void join() {
    for (std::thread& thread : m_threads) {
      if (thread.joinable()) thread.join();
    }
  }
  // A descendant may still hold a pipe open: the readers leave it unread.
  void stop_and_join() {
    m_stop.raise();
    join();
  }

 private:
  platform::StopSignal m_stop;
  std::array<std::thread, 2> m_threads;
};

AppError timed_out(const ToolCommand& command) {
  return AppError::internal(fmt::format(fmt::runtime(kTimedOut), command_display(command)));
}

}  // namespace

AppError start_failed(const ToolCommand& command, const std::error_code& error) {
  return AppError::internal(
      fmt::format(fmt::runtime(kStartFailed), command_display(command), error.message()));
}

platform::SpawnRequest spawn_request(const ToolCommand& command) {
  platform::SpawnRequest request;
  request.program = command.program;
  request.args = command.args;
  request.working_dir = command.cwd;
  request.env.reserve(command.env.size());
  for (const auto& [name, value] : command.env)
    request.env.push_back({name, value});
  return request;
}

std::string command_display(const ToolCommand& command) {
  std::string text = path_text(std::filesystem::path(command.program).filename());
  for (const std::string& arg : command.args) {
    text += ' ';
    if (arg.find(' ') != std::string::npos) {
      text += '"';
      text += arg;
      text += '"';
    } else {
      text += arg;
    }
  }
  return redact_secrets(text);
}

std::string last_lines(std::string_view text, std::size_t n) {
  return join_last_lines(text, n, "\n");
}

std::int32_t windows_exit_code(std::uint32_t status) {
  return static_cast<std::int32_t>(status);
}

Result<std::int32_t> run_with_deadline(const ToolCommand& command, std::chrono::seconds limit,
                                       const LineCallback& on_line,
                                       std::optional<std::string_view> input) {
  platform::SpawnRequest request = spawn_request(command);
  request.out = platform::Redirect::pipe();
  request.err = platform::Redirect::pipe();
  platform::UniqueFd given;
  if (input) {
    auto pipe = platform::input_pipe(*input);
    if (!pipe) return fail(start_failed(command, pipe.error()));
    given = std::move(*pipe);
    request.in = platform::Redirect::descriptor(given);
  }
  auto child = platform::spawn(request);
  given.reset();
  if (!child) return fail(start_failed(command, child.error()));
  return follow_child(*child, command, limit, on_line);
}

Result<std::int32_t> follow_child(platform::Child& child, const ToolCommand& command,
                                  std::chrono::seconds limit, const LineCallback& on_line) {
  LineChannel channel;
  Readers readers(child.take_stdout(), child.take_stderr(), channel);
  const auto deadline = std::chrono::steady_clock::now() + std::clamp(limit, {}, kLongestLimit);

  std::vector<LineBatch> batches;
  bool closed = false;
  while (!closed) {
    closed = channel.take(batches, kSlice);
    for (const LineBatch& batch : batches) {
      std::size_t start = 0;
      for (const std::size_t end : batch.ends) {
        on_line(batch.stream, std::string_view(batch.text).substr(start, end - start));
        start = end;
      }
    }
    batches.clear();
    if (!closed && std::chrono::steady_clock::now() >= deadline) {
      platform::kill_process_tree(child);
      readers.stop_and_join();
      return fail(timed_out(command));
    }
  }
  readers.join();

  // Both streams closed, but the child may keep running: the deadline still holds.
  while (true) {
    const auto slice_end = std::min(std::chrono::steady_clock::now() + kSlice, deadline);
    const auto status = child.wait_until(slice_end);
    if (!status) return fail(AppError::io(status.error()));
    if (*status) {
      [[maybe_unused]] const auto reaped = child.wait();
      return (*status)->shell_code();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::kill_process_tree(child);
      return fail(timed_out(command));
    }
  }
}

Result<CapturedOutput> run_capture(const ToolCommand& command, std::chrono::seconds limit) {
  CapturedOutput captured;
  // Until the first error line the standard output is the whole text, so it is copied once then
  // (or at the end) rather than grown line by line beside it: a flood of output costs half as much.
  bool err_seen = false;
  const auto code =
      TRY(run_with_deadline(command, limit, [&](Stream stream, std::string_view line) {
        if (stream == Stream::Err && !err_seen) {
          captured.out = captured.text;
          err_seen = true;
        }
        captured.text += line;
        captured.text += '\n';
        if (stream == Stream::Out && err_seen) {
          captured.out += line;
          captured.out += '\n';
        }
      }));
  if (!err_seen) captured.out = captured.text;
  if (code != 0) {
    return fail(AppError::command_failed(command_display(command), code,
                                         last_lines(captured.text, kCaptureTail)));
  }
  return captured;
}

void emit_task_output(const platform::AppHandle& app, std::string_view task_id,
                      std::string_view line) {
  nlohmann::ordered_json payload;
  payload["taskId"] = task_id;
  payload["line"] = line;
  app.emit(kTaskOutputEvent, payload);
}

Result<std::int32_t> run_live(const ToolCommand& command, const platform::AppHandle& app,
                              std::string_view task_id) {
  emit_task_output(app, task_id, fmt::format(fmt::runtime(kCommandLine), command_display(command)));
  return run_with_deadline(command, kLiveRunLimit, [&](Stream, std::string_view line) {
    emit_task_output(app, task_id, line);
  });
}

Status run_with_sink(const ToolCommand& command, std::chrono::seconds limit, const LineSink& sink,
                     std::optional<std::string_view> input) {
  sink(fmt::format(fmt::runtime(kCommandLine), command_display(command)));
  std::string collected;
  const auto code = TRY(run_with_deadline(
      command, limit,
      [&](Stream, std::string_view line) {
        sink(line);
        collected += line;
        collected += '\n';
      },
      input));
  if (code != 0) {
    return fail(
        AppError::command_failed(command_display(command), code, last_lines(collected, kSinkTail)));
  }
  return ok();
}

}  // namespace velnar

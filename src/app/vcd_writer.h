#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/change_history.h"
#include "app/traffic_log.h"
#include "settings/ini_file.h"

namespace veldrix {

// The file operations a VCD is written with.
struct VcdFiles {
  // Appends `bytes` to the end of the file, making it when there is none;
  // false when not all of them were written.
  std::function<bool(const std::filesystem::path& path, const std::string& bytes)> append;
  // Makes `content` the whole file in one step; throws IniWriteError.
  AtomicFileWriter replace;
  // The whole file, or nothing when it cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path& path)> read;
};

// The portable file operations; `replace` as given (the program passes its
// AppEnvironment's writeFileAtomically), WriteFileAtomically when empty.
VcdFiles PortableVcdFiles(AtomicFileWriter replace = {});

// Writes the relays' states as a Value Change Dump (IEEE 1364) that GTKWave,
// PulseView and sigrok open while it is being written:
//   $date 2026-12-16 09:30:01 $end, $version VELDRIX <version> $end,
//   $timescale 1 ms $end, in $scope module veldrix: one 1-bit wire per relay
//   named by its device (R100, ...), then at #0 a $dumpvars block, then #T
//   (milliseconds since the start) and 0ID/1ID/xID in time order.
// A relay's wire is x (unknown) while it is not seen: before it first is,
// while the monitor is lost or its rows covered, and once a head entry takes
// it out of view, so that a gap is never read as a relay that held its state.
//
// New relays (a head entry) cannot be declared after $enddefinitions. The
// file is then written anew, whole, in one step: the new header with every
// wire, then all that was recorded, read back from the file itself, then what
// came since; appending goes on after it. That keeps one file that any viewer
// opens from the start, with no state in memory that grows with the
// recording; a head entry brings new relays only the first time a range is
// looked at, so rewrites stay rare. A viewer that holds the file so that it
// cannot be replaced (on Windows, without delete sharing) delays the rewrite:
// it is tried again, and nothing is lost meanwhile.
//
// Changes are kept in memory until Flush, which the caller calls from its
// timer (at least once a second), and Close at exit. A file that cannot be
// written is told by Problem() ("vcd: cannot write") and tried again every
// kRetryMs; if what waits grows past kMaxWaitingBytes the recording stops
// ("vcd: cannot write, recording stopped") and the file keeps what it holds.
// A file that was removed or changed by another program is begun
// again with the states as they were when it was last written. Nothing here
// throws into the caller.
class VcdWriter {
 public:
  static constexpr std::uint64_t kRetryMs = 5000;
  static constexpr std::size_t kMaxWaitingBytes = 8 * 1024 * 1024;
  static constexpr char kCannotWrite[] = "vcd: cannot write";
  static constexpr char kStopped[] = "vcd: cannot write, recording stopped";

  // `start` is the recording's time zero: `startLocal` for $date, `startUtcMs`
  // (milliseconds since the Unix epoch) for the #T times.
  VcdWriter(std::filesystem::path path, VcdFiles files, const LocalTime& startLocal, std::int64_t startUtcMs);
  // Writes what waits, as Close at the last time recorded.
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // The relays now in view (a head entry's rows): a wire for each that has
  // none yet (x until Set), and x for every other wire.
  void InView(std::int64_t utcMs, const std::vector<std::u16string>& devices);
  // A relay's state as seen; only a change is written. A relay with no wire
  // yet gets one.
  void Set(std::int64_t utcMs, const std::u16string& device, bool on);
  // Nothing is seen (the monitor lost, its rows covered): every wire x.
  void Unseen(std::int64_t utcMs);
  // A change history entry: a relay change is Set, a head entry InView of its
  // 32 rows, the monitor lost or its rows covered Unseen. The monitor found
  // or its rows in view again change nothing: the caller then Sets the state
  // of each row it sees (as after a head entry), since the history records
  // only changes.
  void Record(const HistoryEntry& entry);

  // Writes what waits; after a failure, only once kRetryMs have passed.
  // `nowMs` is monotonic.
  void Flush(std::uint64_t nowMs);
  // Marks the end at `utcMs` and writes all that waits; nothing is recorded after.
  void Close(std::int64_t utcMs);

  // "" while the file is written as it should be.
  const std::string& Problem() const { return problem_; }
  bool Stopped() const { return stopped_; }
  const std::filesystem::path& Path() const { return path_; }

  // The identifier of the wire declared `index`th: short, printable ASCII 33..126.
  static std::string WireId(std::size_t index);

 private:
  std::size_t WireOf(const std::u16string& device);
  void Change(std::int64_t utcMs, std::size_t wire, char value);
  std::string Header() const;
  // What the file holds after its header, read back; or, when it is not the
  // file written, the states of its last write.
  std::string RecordedBody() const;
  void Write();

  std::filesystem::path path_;
  VcdFiles files_;
  std::string date_;
  std::int64_t startUtcMs_;

  std::vector<std::u16string> devices_;   // by wire
  std::map<std::u16string, std::size_t> wires_;
  std::vector<char> values_;              // '0', '1', 'x' by wire, with what waits
  std::int64_t time_ = 0;                 // the last #T
  std::string waiting_;                   // changes not yet in the file

  bool written_ = false;         // the file has been made
  std::size_t declared_ = 0;     // wires the file's header declares
  std::string header_;           // the file's header as written
  std::size_t fileSize_ = 0;     // bytes of it written whole
  std::vector<char> fileValues_; // the states at the end of the file
  std::int64_t fileTime_ = 0;    // its last #T

  bool failed_ = false;
  std::uint64_t retryAt_ = 0;
  bool stopped_ = false;
  bool closed_ = false;
  std::string problem_;
};

}  // namespace veldrix

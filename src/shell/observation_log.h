#pragma once
// The observation log: what the observer saw, when, from where and where the telescope
// pointed, with free notes and seeing and transparency on a 1-5 scale, in an SQLite
// database (Qt's SQL module) in the user's data folder.
//
// Safety: every write is one SQLite transaction with the journal synced to the disk
// (synchronous=FULL), so that a program killed in the middle of a write, or a write that
// fails, leaves the log as it was before that write. A log that is read-only, damaged or
// on a full disk is told in words; what it already holds is never changed or removed
// (a damaged file is not touched at all), and the program goes on without logging.
//
// One instance per thread that uses it (its database connection is its own).

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct TObservation {
    std::string object;        // the name shown ("M31")
    std::string utc;           // "2026-12-30T21:04:05Z"
    std::string site;          // the site's name, "" when it has none
    double latitude_deg = NAN; // of the site
    double longitude_deg = NAN;
    double ra_deg = NAN, dec_deg = NAN; // where the telescope pointed, of date; NaN: no position
    double az_deg = NAN, alt_deg = NAN;
    std::string notes;
    int seeing = 0;       // 1 (worst) to 5 (best); 0 not given
    int transparency = 0; // 1 to 5; 0 not given
    int64_t id = 0;       // given by the log
};

class TObservationLog {
  public:
    // The log at `path` (not opened yet).
    explicit TObservationLog(std::string path);
    ~TObservationLog();
    TObservationLog(const TObservationLog&) = delete;
    TObservationLog& operator=(const TObservationLog&) = delete;

    // The log's place in the user's data folder: platform::user_data_dir()/observations.sqlite.
    static std::string default_path();

    // Opens (creating the file and its folder when missing). False with `error` for the
    // user when it cannot be written: read-only (it is then still read for the marks),
    // damaged (it is then neither read nor written), or it cannot be created.
    bool open(std::string& error);
    bool readable() const { return readable_; }
    bool writable() const { return writable_; }
    const std::string& path() const { return path_; }

    // Adds one observation in a transaction of its own; its id is set. False with
    // `error` ("... the disk is full: the observation was not logged") when it fails: the
    // log then holds what it held before.
    bool add(TObservation& observation, std::string& error);
    // Every observation, oldest first (empty when the log cannot be read).
    std::vector<TObservation> all(std::string* error = nullptr) const;
    // The object names observed (as logged).
    std::set<std::string> observed_names() const;
    // Writes every observation as CSV (a header line, then one line each) to `file`,
    // replacing it through a temporary file; false with `error` when that fails.
    bool export_csv(const std::string& file, std::string& error) const;

    // Tests: limits the database to `pages` pages, so that the next write meets a full
    // disk as SQLite sees it.
    void limit_pages_for_test(int pages);

  private:
    std::string path_;
    std::string connection_;
    bool readable_ = false, writable_ = false;
};

"""results.sqlite: every file's summary, events and per-frame rows in one SQLite database.

Written by the batch's client only (never by its tasks), one transaction per file, so that a
reader (the sqlite3 shell, pandas.read_sql) always sees whole files. Tables:

files   one row per input: path (unique), size, mtime_ns, status, error, frames, duration_s,
        fps, width, height, events (their number), worst_severity, profile_sha256 (the profile
        the events were found with; NULL: the built-in rules), results (its JSON Lines file),
        results_size and results_mtime_ns (the version of that file the tables hold),
        analysed_at (UTC, ISO 8601).
frames  one row per analysed frame: file_id, frame, time_s and the metrics (the fifteen, then
        the measures after them), named as the CSV columns; NULL where a frame has no value, or
        where the database or the results file was written before the metric existed.
events  one row per event: file_id, kind, start_frame, end_frame, start_s, end_s,
        duration_s (end_s - start_s), severity, peak.

The columns of files are FILE_COLUMNS, each the summary's value of the same name unless
record_results makes it: a column added there is filled so, and added to a database made before
it (NULL in its earlier rows).
"""

import datetime
import os
import sqlite3

from . import analysis, results

_METRICS = analysis.COLUMNS[2:]
_INTEGER = set(analysis.FLAG_COLUMNS)



def _column_type(name):
    return "INTEGER" if name in _INTEGER else "REAL"

#: How long a write waits for a lock another connection holds (a reader's query, another
#: writer) before the batch gives up on the database.
BUSY_TIMEOUT_S = 30.0

#: The columns of files after file_id and path, with their types, in order.
FILE_COLUMNS = (
    ("size", "INTEGER"), ("mtime_ns", "INTEGER"),
    ("status", "TEXT NOT NULL"), ("error", "TEXT"),
    ("frames", "INTEGER"), ("duration_s", "REAL"), ("fps", "REAL"), ("width", "INTEGER"),
    ("height", "INTEGER"), ("events", "INTEGER"), ("worst_severity", "TEXT"),
    ("results", "TEXT"), ("results_size", "INTEGER"), ("results_mtime_ns", "INTEGER"),
    ("analysed_at", "TEXT NOT NULL"), ("profile_sha256", "TEXT"),
    ("decoded_frames", "INTEGER"), ("stated_frames", "INTEGER"), ("missing_frames", "INTEGER"),
    ("decoder_errors", "INTEGER"), ("damaged_frames", "INTEGER"), ("corrupt_packets", "INTEGER"),
    ("timestamp_gaps", "INTEGER"), ("gap_s", "REAL"), ("truncated", "INTEGER"),
    ("start_timecode", "TEXT"),
)
_FILE_NAMES = tuple(name for name, _ in FILE_COLUMNS)

SCHEMA = f"""
CREATE TABLE IF NOT EXISTS files (
    file_id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    {", ".join(f"{name} {kind}" for name, kind in FILE_COLUMNS)}
);
CREATE TABLE IF NOT EXISTS frames (
    file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
    frame INTEGER NOT NULL,
    time_s REAL NOT NULL,
    {", ".join(f"{name} {_column_type(name)}" for name in _METRICS)},
    PRIMARY KEY (file_id, frame)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS events (
    file_id INTEGER NOT NULL REFERENCES files(file_id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    start_frame INTEGER NOT NULL, end_frame INTEGER NOT NULL,
    start_s REAL NOT NULL, end_s REAL NOT NULL, duration_s REAL NOT NULL,
    severity TEXT NOT NULL, peak REAL
);
CREATE INDEX IF NOT EXISTS events_by_kind ON events(kind, duration_s);
"""


def _number(cell):
    """A JSON cell as SQLite stores it: "inf" as the infinite REAL, null as NULL."""
    if cell == "inf":
        return float("inf")
    if cell == "-inf":
        return float("-inf")
    return cell


def _event_count(summary):
    events = summary.get("events")
    return None if events is None else sum(events.values())


class Store:
    """The database under DIR, open for the batch's client."""

    def __init__(self, path):
        """Opens (or makes) the database and takes its write lock once, so that a database
        another process holds fails here, before any work, with sqlite3.OperationalError."""
        self.path = os.fspath(path)
        self.connection = sqlite3.connect(self.path, timeout=BUSY_TIMEOUT_S)
        try:
            self.connection.execute("PRAGMA foreign_keys = ON")
            self.connection.executescript(SCHEMA)
            self.connection.execute("BEGIN IMMEDIATE")
            have = {row[1] for row in self.connection.execute("PRAGMA table_info(files)")}
            for name, kind in FILE_COLUMNS:
                if name not in have:  # a column newer than the database: NULL in its rows
                    self.connection.execute(f"ALTER TABLE files ADD COLUMN {name} {kind}")
            # A database written before some metrics existed gains their columns, NULL in its rows.
            present = {row[1] for row in self.connection.execute("PRAGMA table_info(frames)")}
            for name in _METRICS:
                if name not in present:
                    self.connection.execute(f"ALTER TABLE frames ADD COLUMN {name} {_column_type(name)}")
            self.connection.commit()
        except BaseException:
            self.connection.close()
            raise

    def close(self):
        self.connection.close()

    def holds(self, path, target):
        """Whether the tables hold the current version of the results file `target` of `path`."""
        try:
            version = results.signature(target)
        except OSError:
            return False
        row = self.connection.execute(
            "SELECT results, results_size, results_mtime_ns FROM files WHERE path = ?",
            (path,)).fetchone()
        return row == (target, version["size"], version["mtime_ns"])

    def record_results(self, path, target):
        """Replaces everything held for `path` by the complete results file `target`. False when
        `target` is not complete."""
        summary = results.scan(target)
        if summary is None:
            return False
        version = results.signature(target)
        fields = {name: summary.get(name) for name in _FILE_NAMES}  # by name, but for:
        fields.update(error=summary.get("message") or None, events=_event_count(summary),
                      results=target, results_size=version["size"],
                      results_mtime_ns=version["mtime_ns"],
                      profile_sha256=(summary.get("options") or {}).get("profile_sha256"))
        with self.connection:
            file_id = self._file_row(path, fields)
            names = ("frame", "time_s") + _METRICS
            self.connection.executemany(
                f"INSERT INTO frames (file_id, {', '.join(names)}) "
                f"VALUES (?, {', '.join('?' * len(names))})",
                # A results file written before a metric existed has none of its values.
                ((file_id, *(_number(record.get(name)) for name in names))
                 for record in results.records(target) if record.get("type") == "frame"))
            self.connection.executemany(
                "INSERT INTO events (file_id, kind, start_frame, end_frame, start_s, end_s, "
                "duration_s, severity, peak) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                ((file_id, e["kind"], e["start_frame"], e["end_frame"], e["start_s"], e["end_s"],
                  e["end_s"] - e["start_s"], e["severity"], _number(e.get("peak")))
                 for e in results.records(target) if e.get("type") == "event"))
        return True

    def record_failure(self, path, error):
        """Records that `path` could not be analysed, dropping any earlier rows of it."""
        try:
            version = results.signature(path)
        except OSError:
            version = {"size": None, "mtime_ns": None}
        with self.connection:
            self._file_row(path, {"size": version["size"], "mtime_ns": version["mtime_ns"],
                                  "status": "failed", "error": error})

    def _file_row(self, path, fields):
        """Inserts or replaces the files row of `path` with `fields` (by name; the columns not
        named NULL) and empties its frames and events."""
        stamp = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
        values = {name: fields.get(name) for name in _FILE_NAMES}
        values["analysed_at"] = stamp
        self.connection.execute(
            f"INSERT INTO files (path, {', '.join(_FILE_NAMES)}) "
            f"VALUES (?, {', '.join('?' * len(_FILE_NAMES))}) ON CONFLICT(path) DO UPDATE SET "
            + ", ".join(f"{name} = excluded.{name}" for name in _FILE_NAMES),
            (path, *(values[name] for name in _FILE_NAMES)))
        file_id = self.connection.execute("SELECT file_id FROM files WHERE path = ?",
                                          (path,)).fetchone()[0]
        self.connection.execute("DELETE FROM frames WHERE file_id = ?", (file_id,))
        self.connection.execute("DELETE FROM events WHERE file_id = ?", (file_id,))
        return file_id

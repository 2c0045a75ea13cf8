"""results.sqlite: every file's summary, events and per-frame rows in one SQLite database.

Written by the batch's client only (never by its tasks), one transaction per file, so that a
reader (the sqlite3 shell, pandas.read_sql) always sees whole files. Tables:

files   one row per input: path (unique), size, mtime_ns, status, error, frames, duration_s,
        fps, width, height, events (their number), worst_severity, results (its JSON Lines
        file), results_size and results_mtime_ns (the version of that file the tables hold),
        analysed_at (UTC, ISO 8601).
frames  one row per analysed frame: file_id, frame, time_s and the metrics (the fifteen, then
        the measures after them), named as the CSV columns; NULL where a frame has no value, or
        where the database or the results file was written before the metric existed.
events  one row per event: file_id, kind, start_frame, end_frame, start_s, end_s,
        duration_s (end_s - start_s), severity, peak.
"""

import datetime
import os
import sqlite3

from . import analysis, results

_METRICS = analysis.COLUMNS[2:]
_INTEGER = set(analysis.FLAG_COLUMNS)



def _column_type(name):
    return "INTEGER" if name in _INTEGER else "REAL"


SCHEMA = f"""
CREATE TABLE IF NOT EXISTS files (
    file_id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER, mtime_ns INTEGER,
    status TEXT NOT NULL, error TEXT,
    frames INTEGER, duration_s REAL, fps REAL, width INTEGER, height INTEGER,
    events INTEGER, worst_severity TEXT,
    results TEXT, results_size INTEGER, results_mtime_ns INTEGER,
    analysed_at TEXT NOT NULL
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
        self.path = os.fspath(path)
        self.connection = sqlite3.connect(self.path)
        self.connection.execute("PRAGMA foreign_keys = ON")
        self.connection.executescript(SCHEMA)
        # A database written before some metrics existed gains their columns, NULL in its rows.
        present = {row[1] for row in self.connection.execute("PRAGMA table_info(frames)")}
        with self.connection:
            for name in _METRICS:
                if name not in present:
                    self.connection.execute(f"ALTER TABLE frames ADD COLUMN {name} {_column_type(name)}")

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
        with self.connection:
            file_id = self._file_row(path, summary["size"], summary["mtime_ns"],
                                     summary["status"], summary["message"] or None,
                                     summary["frames"], summary["duration_s"], summary["fps"],
                                     summary["width"], summary["height"],
                                     _event_count(summary), summary["worst_severity"],
                                     target, version["size"], version["mtime_ns"])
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
            self._file_row(path, version["size"], version["mtime_ns"], "failed", error, None,
                           None, None, None, None, None, None, None, None, None)

    def _file_row(self, path, *values):
        """Inserts or replaces the files row of `path` and empties its frames and events."""
        stamp = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
        self.connection.execute(
            "INSERT INTO files (path, size, mtime_ns, status, error, frames, duration_s, fps, "
            "width, height, events, worst_severity, results, results_size, results_mtime_ns, "
            "analysed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns, "
            "status = excluded.status, error = excluded.error, frames = excluded.frames, "
            "duration_s = excluded.duration_s, fps = excluded.fps, width = excluded.width, "
            "height = excluded.height, events = excluded.events, "
            "worst_severity = excluded.worst_severity, results = excluded.results, "
            "results_size = excluded.results_size, results_mtime_ns = excluded.results_mtime_ns, "
            "analysed_at = excluded.analysed_at",
            (path, *values, stamp))
        file_id = self.connection.execute("SELECT file_id FROM files WHERE path = ?",
                                          (path,)).fetchone()[0]
        self.connection.execute("DELETE FROM frames WHERE file_id = ?", (file_id,))
        self.connection.execute("DELETE FROM events WHERE file_id = ?", (file_id,))
        return file_id

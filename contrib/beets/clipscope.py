"""clipscope: clipping, DR, origin and ReplayGain figures of clipscope-scan
as flexible fields of a beets library.

Enable it with ``plugins: clipscope`` (and this folder on ``pluginpath``).
``beet clipscope [QUERY]`` scans the matching items; with ``auto: yes`` (the
default) every import is scanned too. The fields:

    clipscope_verdict   clean, suspect or clipped
    clipscope_limited   1 when the master was limited, else 0
    clipscope_origin    lossless, lossy or undecided; "lossy source" for an
                        MP3, AAC, Vorbis or Opus item, which gets no answer
    dr                  the DR value (an integer: ``beet ls dr:..7``)
    clipscope_lufs      integrated loudness
    clipscope_track_gain, clipscope_track_peak   ReplayGain 2.0 figures

The scanner runs once for all the items, on every processor (``-j``), and
its JSON lines are read back; nothing is written into the audio files.
"""

import json
import os
import subprocess

from beets import ui
from beets.dbcore import types
from beets.plugins import BeetsPlugin


class ClipscopePlugin(BeetsPlugin):
    item_types = {
        "clipscope_verdict": types.STRING,
        "clipscope_limited": types.INTEGER,
        "clipscope_origin": types.STRING,
        "dr": types.INTEGER,
        "clipscope_lufs": types.FLOAT,
        "clipscope_track_gain": types.FLOAT,
        "clipscope_track_peak": types.FLOAT,
    }

    def __init__(self):
        super().__init__()
        self.config.add({"auto": True, "scanner": "clipscope-scan", "jobs": 0, "origin": True})
        if self.config["auto"].get(bool):
            self.register_listener("import_task_files", self.imported)

    def commands(self):
        command = ui.Subcommand("clipscope", help="check items for clipping, DR and origin with clipscope-scan")
        command.func = lambda lib, opts, args: self.scan(lib.items(ui.decargs(args)))
        return [command]

    def imported(self, session, task):
        self.scan(task.imported_items())

    def scan(self, items):
        items = [item for item in items if item.path]
        if not items:
            return
        byname = {os.fsdecode(item.path): item for item in items}
        command = [self.config["scanner"].as_str(), "-q", "--json", "--loudness", "--dr"]
        if self.config["origin"].get(bool):
            command.append("--origin")
        jobs = self.config["jobs"].get(int)
        if jobs > 0:
            command += ["-j", str(jobs)]
        command += ["--files0-from", "-"]
        names = b"\0".join(os.fsencode(name) for name in byname)
        # Status 1 means "some file clipped or suspect", 2 "some file not
        # analysed": both still give a row for every file.
        done = subprocess.run(command, input=names, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if done.returncode not in (0, 1, 2):
            raise ui.UserError("clipscope-scan failed: " + done.stderr.decode(errors="replace"))
        for line in done.stdout.decode("utf-8", errors="replace").splitlines():
            row = json.loads(line)
            item = byname.get(row.get("file"))
            if item is None:
                continue
            if not row.get("ok"):
                self._log.warning("{0}: {1}", row.get("file"), row.get("error"))
                continue
            self.store(item, row)

    @staticmethod
    def store(item, row):
        item["clipscope_verdict"] = row["verdict"]
        fields = {
            "dr": row.get("dr"),
            "clipscope_lufs": row.get("integrated_lufs"),
            "clipscope_track_gain": row.get("replaygain_track_gain_db"),
            "clipscope_track_peak": row.get("replaygain_track_peak"),
            "clipscope_origin": row.get("origin"),
        }
        if row.get("limited") is not None:
            fields["clipscope_limited"] = 1 if row["limited"] else 0
        for key, value in fields.items():
            if value is not None:
                item[key] = value
        item.store()

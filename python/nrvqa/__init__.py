"""nrvqa: the visible quality of video without a reference, frame by frame, as pandas DataFrames.

    import nrvqa
    rows = nrvqa.analyze("clip.yuv", 1920, 1080)        # a file
    rows = nrvqa.analyze_frames(luma)                    # a (frames, height, width) uint8 array
    rows, events = nrvqa.analyze("clip.y4m", events=True)  # and the events the rules find

Whole archives, or one long file split into ranges, on a Dask cluster: nrvqa.batch
(`python3 -m nrvqa.batch FILES --out DIR`, installed as `nrvqa-batch`).
"""

from .analysis import (COLUMNS, EVENT_COLUMNS, FLAG_COLUMNS, AnalysisError, AnalysisWarning, RequestError,
                       analyze, analyze_frames, probe)
from ._nrvqa import version as __version__

__all__ = ["COLUMNS", "EVENT_COLUMNS", "FLAG_COLUMNS", "AnalysisError", "AnalysisWarning", "RequestError",
           "analyze", "analyze_frames", "probe"]

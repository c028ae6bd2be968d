"""Where the C++ benchmark programs are: `make build` leaves them in build/<wheel tag>/, a build
configured by hand with -DKELVO_BUILD_BENCH=ON in any build*/ directory."""
import glob
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def newest_executable(name, root=ROOT):
    """The most recently built executable `name` under root/build*/ or root/build*/*/, or None."""
    candidates = [path for path in glob.glob(os.path.join(root, "build*", name)) +
                  glob.glob(os.path.join(root, "build*", "*", name))
                  if os.path.isfile(path) and os.access(path, os.X_OK)]
    return max(candidates, key=os.path.getmtime) if candidates else None

"""Folder rules the script tests share."""
import os


def reachable_by_others(path):
    """True when every folder from / down to path lets other users pass."""
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent

#!/usr/bin/env python3
"""Page calls through the real ipc: scheme whose percent-decoded command names are not UTF-8 (%C3,
%FF): each is refused with valid JSON that shows U+FFFD for the bad bytes, and the program keeps
running and answering. An address over 1 KiB (a long name or query) is refused with a fixed text that
does not echo it."""

import json
import os
import sys

from e2e_env import HERE, Env, program_argv, test_args, wait_for

R = "\ufffd"
EXPECTED = [
    ["%C3", 400, f"Command {R} not allowed by ACL"],
    ["%FF", 400, f"Command {R} not allowed by ACL"],
    ["plugin:%FF%7Cx", 400, f"Command plugin:{R}|x not allowed by ACL"],
    ["no_such_command", 400, "Command no_such_command not allowed by ACL"],
    # "ipc://localhost/" and the name: 1,024 bytes are read, 1,025 are not.
    ["1008-byte name", 400, f"Command {'a' * 1008} not allowed by ACL"],
    ["1009-byte name", 414, "address too long"],
    ["8 MB name", 414, "address too long"],
    ["8 MB query", 414, "address too long"],
]


def main():
    args = test_args(__doc__)
    with Env("invalid-utf8", os.path.join(HERE, "pages", "invalid_utf8"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
        wait_for(lambda: env.require_alive() and len(env.page_reports("answer")) >= len(EXPECTED), 60,
                 what="the page's answers")
        answers = [json.loads(a) for a in env.page_reports("answer")]
        for (path, status, text), (want_path, want_status, want_text) in zip(answers, EXPECTED):
            assert path == want_path, answers
            assert status == want_status, f"{path}: status {status}, body {text!r}"
            assert json.loads(text) == want_text, f"{path}: body {text!r}"
        env.require_alive()
    print("ok: calls with command names that are not UTF-8 are refused with valid JSON")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The launcher's one flow: gather the facts, decide, act. From a terminal
it finds the running game and becomes the HUD's Wine (or the launch client
that starts it inside the game's container); as a runner's wrapper it
starts the game's command first, then the HUD's side beside it, whose
failures cannot touch the game, and returns the game's status."""

import os
import signal
import time

from . import decide, facts as gather
from .records import End, Facts, Need, Wait, Wrap, WrapperFacts

# Looking for the game's window again: at once when the display tells of
# a window made or retitled, else after this long (the wrapper's end, the
# game's process, what /proc shows are not heard of).
WAIT_INTERVAL = 1.0
# Ending the wrapper's HUD: the Wine it runs under, or the launch client
# whose leaving makes the launcher service end the HUD.
END_SIGNAL = signal.SIGTERM
CANNOT_RUN = decide.CANNOT_RUN
# How often a HUD started apart is looked for.
APART_LOOK_SECONDS = 0.1
APART_GRACE_SECONDS = 5
# The signals the wrapper passes on to the game's command.
PASSED_ON = {signal.SIGINT, signal.SIGTERM}
# Those the launcher started from a terminal passes on to its HUD (a
# Ctrl-C reaches the HUD from the terminal too, being in its process group).
PASSED_ON_BESIDE = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Signals that end with a core dump: a HUD's end by one is told by the
# status alone, with no dump of the launcher's.
DUMPING = {signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
           signal.SIGFPE, signal.SIGSEGV, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS}
# The wrapper's HUD side, told to end once the game has ended, first says
# its decision (a display that does not answer takes 2 s to be known);
# beyond this it is killed.
HUD_SIDE_ENDS_WITHIN = 10.0
HUD_SIDE_LOOK_SECONDS = 0.01


def say(stream, text):
    """One line, its bytes as found (a path's odd bytes pass as they are).
    A closed, full or broken stream loses the line, never the launcher."""
    data = os.fsencode(text) + b"\n"
    try:
        while data:
            data = data[os.write(stream, data):]
    except OSError:
        pass


def not_started(error):
    say(decide.ERR, decide.PREFIX + "the HUD was not started: %s" % (error,))


def say_lines(lines):
    for stream, text in lines:
        say(stream, text)


def may_end():
    """The wrapper's HUD side holds SIGTERM (its end once the game has
    ended) until its first decision is said, so that the one line that says
    why there is no HUD is never lost to a game that ends at once; from here
    on it ends at once. Nothing where SIGTERM was not held."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})


def become(argv, env, closing=()):
    """exec, or the reason in one line and 127; closing: the standard
    streams to close first (the game's, closed when the launcher started)."""
    gather.close_displays()
    for stream in closing:
        os.close(stream)
    try:
        os.execvpe(argv[0], list(argv), env)
    except OSError as error:
        say(decide.ERR, decide.PREFIX + "cannot run %s: %s" % (argv[0], error.strerror))
    return CANNOT_RUN


def in_background(task, failure):
    """A child that runs task (which gives a reason or None) beside this
    process, once it has become the HUD's Wine or the launch client, and
    holds none of the HUD's output: a reason, or a failure, is one line.
    Through a go-between that ends at once, so that the child is init's and
    never left a zombie of the HUD's, which waits for no child."""
    go_between = os.fork()
    if go_between != 0:
        os.waitpid(go_between, 0)
        return
    if os.fork() != 0:
        os._exit(0)
    try:
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        reason = task()
        if reason:
            say(decide.ERR, decide.PREFIX + reason)
    except Exception as error:  # the marker's failure is one line, never the HUD's
        say(decide.ERR, decide.PREFIX + "%s failed: %s" % (failure, error))
    finally:
        gather.release_start_lock()
        os._exit(0)


def marker(action, hud):
    """What is done beside the HUD (process hud) until its window shows,
    and while it runs where its window is kept transient for the game's:
    a task that gives the reason it could not be done in one line,
    x11.HUD_ENDED where the HUD ended before its window came, or None; and
    its name, for its failure's line. The HUD's window is marked before it
    maps: as gamescope's overlay, or transient for the game's window, the
    mark kept on the game's next window; else (the HUD in a Wine desktop's
    window, whose order is Wine's) the start lock is held until it shows."""
    timeout = decide.OVERLAY_WAIT_SECONDS
    if action.overlay_display:
        def overlay():
            from . import x11

            reason = x11.mark_overlay(action.overlay_display, decide.HUD_TITLE, hud,
                                      timeout=timeout)
            if reason and reason != x11.HUD_ENDED and x11.UNMARKED not in reason:
                reason += ": " + x11.UNMARKED
            return reason

        return overlay, "marking the HUD as gamescope's overlay"
    if action.transient_for:
        display, game_window = action.transient_for

        def transient():
            from . import x11

            return x11.keep_transient(display, decide.HUD_TITLE, hud, decide.GAME_TITLE,
                                      game_window, timeout=timeout,
                                      marked=gather.release_start_lock)

        return transient, "keeping the HUD above the game's window"
    display = action.env.get("DISPLAY", "")

    def window():
        from . import x11

        return x11.wait_for_window(display, decide.HUD_TITLE, hud, timeout=timeout)

    return window, "waiting for the HUD's window"


def unless_ended(task):
    """task, its HUD_ENDED left unsaid (the wrapper says that end, with
    the HUD's status)."""
    from . import x11

    reason = task()
    return None if reason == x11.HUD_ENDED else reason


def run_apart(action):
    """The HUD started by a command that ends once it has (Wine's explorer
    joining the game's desktop): this process stays in its place. It takes
    the HUD window of the prefix for its own, waits for that process, ends
    it when told to end or when the wrapped game has ended, and then ends
    itself."""
    import subprocess  # here alone: most starts never need it

    from . import x11

    gather.close_displays()
    ending, ended = [], []

    def pass_on(signum, frame):
        ending.append(signum)
        for pid in ended:
            try:
                os.kill(pid, END_SIGNAL)
            except OSError:
                pass

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, pass_on)
    try:
        front = subprocess.Popen(action.argv, env=action.env)
    except OSError as error:
        say(decide.ERR, decide.PREFIX + "cannot run %s: %s" % (action.argv[0], error.strerror))
        return CANNOT_RUN
    ended.append(front.pid)
    deadline = time.monotonic() + decide.OVERLAY_WAIT_SECONDS
    grace = False
    while True:
        hud = next((found.pid for found in gather.huds(action.env.get("DISPLAY", ""))
                    if found.prefix_id == action.apart and found.pid is not None), None)
        if hud is not None:
            break
        if front.poll() not in (None, 0):
            return front.returncode
        if ending and not grace and front.poll() is not None:
            # Told to end before the HUD showed: it is looked for a moment
            # longer, so as not to leave it behind.
            deadline, grace = min(deadline, time.monotonic() + APART_GRACE_SECONDS), True
        if time.monotonic() >= deadline:
            if ending:
                return 0
            say(decide.ERR, decide.PREFIX + "no HUD window appeared within %d s of %s"
                % (decide.OVERLAY_WAIT_SECONDS, " ".join(map(decide.shell_quoted, action.argv))))
            return 1
        time.sleep(APART_LOOK_SECONDS)
    gather.close_displays()
    gather.release_start_lock()
    ended.append(hud)
    if ending:
        pass_on(ending[0], None)
    x11.wait_for_end([hud] + ([action.ends_with] if action.ends_with else []))
    if x11.still_running(hud):
        pass_on(END_SIGNAL, None)  # the wrapped game has ended
        x11.wait_for_end([hud])
    front.wait()
    return 0


def act(action):
    """Says the lines, then ends or starts the HUD. From a terminal the HUD
    is this process's child (run_beside); as the wrapper's HUD side this
    process becomes the HUD, the marker beside it, and the wrapper says a
    HUD that ends at once, with its status (its likeliest cause sent ahead
    through started_pipe)."""
    say_lines(action.lines)
    may_end()
    if isinstance(action, End):
        gather.release_start_lock()
        return action.status
    if action.apart is not None:
        return run_apart(action)
    gather.close_displays()
    if started_pipe is None:
        return run_beside(action)
    task, failure = marker(action, os.getpid())
    in_background(lambda: unless_ended(task), failure)
    if action.early_cause:
        try:
            os.write(started_pipe, b"%f\n" % time.monotonic() + os.fsencode(action.early_cause))
        except OSError:
            pass
    return become(action.argv, action.env)


def run_beside(action):
    """From a terminal: the HUD (its Wine, or the launch client that starts
    it in the game's container) as this process's child, this process
    doing the marker's work itself and then waiting for it, so that the
    command ends with the HUD's status, and a HUD that ended before its
    window came is said with that status and its likeliest cause. SIGINT,
    SIGTERM and SIGHUP sent to this process are passed on."""
    started = time.monotonic()
    # Held until they are passed on: one sent between the fork and the
    # handlers would end this process alone.
    kept = signal.pthread_sigmask(signal.SIG_BLOCK, PASSED_ON_BESIDE)
    hud = os.fork()
    if hud == 0:
        signal.pthread_sigmask(signal.SIG_SETMASK, kept)
        os._exit(become(action.argv, action.env))

    def pass_on(signum, frame):
        try:
            os.kill(hud, signum)  # not yet reaped: still the HUD's
        except OSError:
            pass

    for signum in PASSED_ON_BESIDE:
        signal.signal(signum, pass_on)
        # The X library's calls go on through a signal.
        signal.siginterrupt(signum, False)
    signal.pthread_sigmask(signal.SIG_SETMASK, kept)
    task, failure = marker(action, hud)
    try:
        reason = task()
        from . import x11  # the task's

        ended_unshown = reason == x11.HUD_ENDED
    except Exception as error:  # the marker's failure is one line, never the HUD's
        reason, ended_unshown = "%s failed: %s" % (failure, error), False
    gather.release_start_lock()
    for signum in PASSED_ON_BESIDE:
        # The wait is woken to pass a signal on.
        signal.siginterrupt(signum, True)
    # Ended, and reaped only once nothing is passed on to its pid any more.
    os.waitid(os.P_PID, hud, os.WEXITED | os.WNOWAIT)
    for signum in PASSED_ON_BESIDE:
        signal.signal(signum, signal.SIG_IGN)
    _, status = os.waitpid(hud, 0)
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else None
    if ended_unshown:
        reason = action.early_cause and decide.early_end(
            action.early_cause, code, time.monotonic() - started, unshown=True)
    if reason:
        say(decide.ERR, decide.PREFIX + reason)
    if code is None:
        ending = os.WTERMSIG(status)
        if ending not in DUMPING:
            # Its end by a signal is this command's too.
            signal.signal(ending, signal.SIG_DFL)
            os.kill(os.getpid(), ending)
        return 128 + ending
    return code


def beside_game(options, env, entry):
    """From the facts to the HUD: gathers what the decision asks for, waits
    while it says so, and acts."""
    facts = Facts(options, env, entry, gather.hud_file(options.hud, entry), os.getuid(),
                  gather.user_name(os.getuid()), gather.link("/proc/self/ns/mnt"))
    waiting_said = False
    while True:
        action = decide.decide(facts)
        if isinstance(action, Need):
            facts = gather.gathered(facts, action)
        elif isinstance(action, Wait):
            if not waiting_said:
                say(decide.OUT, decide.PREFIX + action.line)
                waiting_said = True
                may_end()
            gather.release_start_lock()
            gather.wait_for_windows(facts.env, WAIT_INTERVAL)
            facts = facts._replace(display=None, windows=None, game=None, huds=None, desktop=None,
                                   gamescope=None, service=None, host_wine=None, memory=None)
        else:
            return act(action)


def wrapper_facts(options, env, entry):
    """What the game's start takes: nothing of the display, whose troubles
    are the HUD's side's, said once the game runs."""
    hud = gather.hud_file(options.hud, entry)
    front = os.path.join(os.path.dirname(entry), decide.SERVICE_FRONT)
    if not gather.executable(front):
        front = None
    mark = "%d-%d" % (os.getpid(), time.time_ns())
    return WrapperFacts(options, env, entry, hud, front, mark)


def hud_side(options, env, entry):
    """The HUD's side of the wrapper, in a child: its lines on standard
    error, standard output being the game's; without what the runner
    preloads into the game (Steam's overlay), which is the game's alone."""
    status = 1
    try:
        # SIGTERM stays held (see may_end), SIGINT is the game's alone.
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(2, 1)
        env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
        status = beside_game(options, env, entry)
    except Exception as error:
        not_started(error)
    finally:
        os._exit(status)


def say_early_end(told, status):
    """The line for the wrapper's HUD that ended in its first seconds, with
    its status, from what its side told before it became the HUD."""
    try:
        started, _, cause = os.read(told, 1 << 16).partition(b"\n")
        seconds = time.monotonic() - float(started)
    except (OSError, ValueError):
        return
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else None
    line = decide.early_end(os.fsdecode(cause), code, seconds)
    if line:
        say(decide.ERR, decide.PREFIX + line)


def end_hud_side(hud):
    """Ends the wrapper's HUD side and reaps it: at once where it has
    become the HUD, once it has said its decision where it is still making
    it, killed if that takes too long."""
    try:
        os.kill(hud, END_SIGNAL)
        deadline = time.monotonic() + HUD_SIDE_ENDS_WITHIN
        while os.waitpid(hud, os.WNOHANG)[0] == 0:
            if time.monotonic() >= deadline:
                os.kill(hud, signal.SIGKILL)
                os.waitpid(hud, 0)
                return
            time.sleep(HUD_SIDE_LOOK_SECONDS)
    except OSError:
        pass


def run_wrapped(action, env, entry):
    """The game's command as this process's child, keeping its standard
    input and output and the signals passed on; the HUD's side beside it,
    ended with the game; the game's status."""
    game_env = dict(env, **action.added)
    game = None

    def pass_on(signum, frame):
        if game:
            try:
                os.kill(game, signum)
            except OSError:
                pass

    signal.signal(signal.SIGINT, pass_on)
    signal.signal(signal.SIGTERM, pass_on)
    # Held across the forks: a child must not run this process's pass_on
    # before it has set its own (the HUD side's would send the signal on to
    # the game's pid, which may be another process's by then, and go on
    # unended); one that comes meanwhile is passed on once held no more.
    signal.pthread_sigmask(signal.SIG_BLOCK, PASSED_ON)
    game = os.fork()
    if game == 0:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, PASSED_ON)
        os._exit(become(action.command, game_env, closed_streams))
    hud = told = None
    try:
        # Not inherited: the HUD's exec closes it.
        told, telling = os.pipe()
        os.set_blocking(told, False)
        hud = os.fork()
        if hud == 0:
            global started_pipe
            os.close(told)
            started_pipe = telling
            gather.wrapper_pid = os.getppid()
            hud_side(action.hud_options, env, entry)
        os.close(telling)
    except Exception as error:
        not_started(error)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, PASSED_ON)
    while True:
        ended, status = os.wait()
        if ended == game:
            break
        if ended == hud:
            hud = None
            say_early_end(told, status)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    if hud:
        end_hud_side(hud)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


def wrapper(options, env, entry):
    try:
        action = decide.decide_wrapper(wrapper_facts(options, env, entry))
    except Exception as error:
        not_started(error)
        return become(options.command, env, closed_streams)
    if isinstance(action, Wrap):
        return run_wrapped(action, env, entry)
    say_lines(action.lines)
    return become(action.argv, action.env, closed_streams)


def hold_closed_streams():
    """Standard streams closed by the caller, each held on /dev/null so that
    no file or connection the launcher opens takes its number; the game's
    command gets them closed again."""
    held = []
    for stream in (0, 1, 2):
        try:
            os.fstat(stream)
        except OSError:
            opened = os.open(os.devnull, os.O_RDWR)
            if opened != stream:
                os.dup2(opened, stream)
                os.close(opened)
            held.append(stream)
    return tuple(held)


closed_streams = ()
# In the wrapper's HUD side: where the HUD's start is told to the wrapper
# (closed at the exec).
started_pipe = None


def main(argv):
    """argv: the program, the entry's path, the player's words."""
    global closed_streams
    for restored in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT):
        signal.signal(restored, signal.SIG_DFL)
    closed_streams = hold_closed_streams()
    entry = os.path.abspath(argv[1])
    options = decide.parse_arguments(argv[2:])
    env = dict(os.environ)
    if options.command:
        return wrapper(options, env, entry)
    try:
        return beside_game(options, env, entry)
    except Exception as error:
        say(decide.ERR, decide.PREFIX + "unexpected failure: %s: %s"
            % (type(error).__name__, error))
        return 1

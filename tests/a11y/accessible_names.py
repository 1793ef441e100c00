#!/usr/bin/python3
"""Every control that a screen reader reaches in each window of Pravolo has a name.

Runs the real program against pravolo-server on a virtual screen with the AT-SPI bus, walks
through the windows as a student would (through AT-SPI actions, as a screen reader user would),
and checks the accessibility tree of each window. Usage: accessible_names.py CLIENT SERVER
(inside a D-Bus session: see run.sh).
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import GLib

# Roles a screen reader stops at; containers without meaning of their own ("filler") are passed.
REACHED = {
    'push button', 'radio button', 'check box', 'text', 'password text', 'label', 'image',
    'page tab', 'page tab list', 'tree', 'tree table', 'table cell', 'tree item', 'list item',
    'scroll bar', 'panel', 'dialog', 'frame', 'window', 'canvas',
}


def wait_for(what, condition, timeout=20.0):
    """Polls a condition until it holds, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under our feet while windows open and close
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f'timed out waiting for {what}')


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find(acc, role=None, name=None):
    """The first showing object below acc with this role and name."""
    for child in children(acc):
        if child is None or not showing(child):
            continue
        if (role is None or child.getRoleName() == role) and (name is None or child.name == name):
            return child
        found = find(child, role, name)
        if found:
            return found
    return None


def unnamed(acc, path=''):
    """The showing objects below acc that a screen reader reaches and that have no name."""
    missing = []
    for child in children(acc):
        if child is None or not showing(child):
            continue
        role = child.getRoleName()
        where = f'{path}/{role}'
        # A label without text is not read at all.
        if role in REACHED and not child.name.strip() and not (role == 'label' and not text_of(child)):
            missing.append(where)
        missing += unnamed(child, f'{where}[{child.name}]')
    return missing


def text_of(acc):
    try:
        text = acc.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ''


def press_button(win, name):
    """Presses the named button, finding it again while the tree is still changing."""
    def pressed():
        press(find(win, 'push button', name))
        return True
    wait_for(f'the button {name}', pressed)


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ('Press', 'press', 'click', 'Toggle'):
            action.doAction(i)
            return
    action.doAction(0)


def window(app, title):
    return wait_for(f'window {title}', lambda: next(
        (w for w in children(app) if w is not None and w.name == title and showing(w)), None))


def main():
    client, server = sys.argv[1:3]
    scratch = tempfile.mkdtemp()
    # The bus launcher starts a bus of its own: both go with the launcher's process group.
    processes = [subprocess.Popen(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'],
                                  start_new_session=True)]
    # A virtual screen of our own: it writes its display number once it takes connections.
    ready, told = os.pipe()
    processes.append(subprocess.Popen(['Xvfb', '-displayfd', str(told), '-screen', '0', '1280x1024x24',
                                       '-nolisten', 'tcp'], pass_fds=[told]))
    os.close(told)
    with os.fdopen(ready) as number:
        display = ':' + number.readline().strip()
    try:
        service = subprocess.Popen([server, '--port', '0', '--db', os.path.join(scratch, 'practice.db')],
                                   stdout=subprocess.PIPE, text=True)
        processes.append(service)
        base = re.search(r'http://127\.0\.0\.1:\d+', service.stdout.readline()).group(0)
        # The server may log every request: keep its output flowing.
        threading.Thread(target=service.stdout.read, daemon=True).start()

        # The client reaches the service through the school's settings file.
        os.makedirs(os.path.join(scratch, 'config', 'Pravolo'))
        with open(os.path.join(scratch, 'config', 'Pravolo', 'Pravolo.conf'), 'w') as settings:
            settings.write(f'[service]\nurl={base}\n')
        # The journal of answers goes to the scratch folder too.
        environment = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(scratch, 'config'),
                           XDG_DATA_HOME=os.path.join(scratch, 'data'),
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_QPA_PLATFORM='xcb')
        processes.append(subprocess.Popen([client], env=environment))

        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for('the program on the AT-SPI bus',
                       lambda: next((a for a in desktop if a is not None and a.name == 'Pravolo'), None))
        failures = []

        def check(title, win):
            missing = unnamed(win)
            print(f'{title}: {"every control named" if not missing else missing}')
            failures.extend(f'{title}: {m}' for m in missing)

        start = window(app, 'PravoloV1.0')
        wait_for('the service banner', lambda: find(start, 'image', '网站横幅'))
        check('start screen', start)

        press_button(start, '开始练习')
        login = window(app, '帐号登录')
        check('sign-in dialog', login)
        boxes = [b for b in (find(login, 'text'), find(login, 'password text')) if b]
        boxes[0].queryEditableText().setTextContents('demo')
        password = find(login, 'password text') or [b for b in children(login) if b.getRoleName() == 'text'][1]
        password.queryEditableText().setTextContents('bonjour2024')
        press_button(login, '确定')

        practice = window(app, '练习测试')
        wait_for('the history', lambda: find(practice, 'tree table') or find(practice, 'tree'))
        # The draw button does nothing until the history is in; press it until a question shows.
        def drawn():
            if find(practice, 'radio button'):
                return True
            press_button(practice, '抽练习题')
            time.sleep(0.5)
            return False
        wait_for('a question', drawn)
        check('practice window', practice)

        # Choosing an answer: the verdict is told to the screen reader as it changes.
        verdicts = []
        def heard(event):
            if event.source and event.source.name.startswith(('恭喜您', '请努力')):
                verdicts.append(event.source.name)
        pyatspi.Registry.registerEventListener(heard, 'object:property-change:accessible-name')
        press(find(practice, 'radio button'))

        def told():
            GLib.MainContext.default().iteration(False)
            return verdicts
        wait_for('the verdict announced', told)
        pyatspi.Registry.deregisterEventListener(heard, 'object:property-change:accessible-name')
        print(f'verdict announced: {verdicts[0]}')

        # The progress window, with the answer just given in its figures.
        press_button(practice, '学习记录')
        progress = window(app, '学习记录')
        wait_for('the figures', lambda: find(progress, 'label', '连续练习 1 天'))
        check('progress window', progress)
        press_button(progress, '关闭')

        press_button(practice, '抽题设置')
        rules = window(app, '练习设置')
        check('rules dialog', rules)
        press_button(rules, '取消')

        # A question the bank already explains has the button disabled: draw until one has none.
        def commentable():
            button = find(practice, 'push button', '我来添加解析')
            if button.getState().contains(pyatspi.STATE_SENSITIVE):
                return button
            press_button(practice, '抽练习题')
            time.sleep(0.5)
            return None
        press(wait_for('a question without an explanation', commentable))
        comment = window(app, '添加试题解析')
        check('explanation dialog', comment)
        press_button(comment, '取消')

        if failures:
            print('\n'.join(['controls without a name:'] + failures))
            return 1
        return 0
    finally:
        for process in reversed(processes):
            try:
                os.killpg(process.pid, signal.SIGKILL) if process is processes[0] else process.kill()
            except ProcessLookupError:
                pass
            process.wait()


if __name__ == '__main__':
    sys.exit(main())

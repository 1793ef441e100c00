#!/usr/bin/python3
"""The teachers' pages (/teacher/) in a browser, as a teacher uses them, and what they refuse.

Starts its own pravolo-server on a fresh SQLite database in a scratch folder, adds the teachers
with `pravolo-server teachers add`, and in headless Chromium signs in as a teacher, makes a class,
uploads its students and a bank, limits the class to that bank, then lets the two students practise
through the practice protocol's own requests and reads the class's report and its CSV. The
refusals (a form without its token, no session, another teacher's pages, markup in names and
texts, unsafe zips, guessed passwords, the session cookie, sign-out) are tables of cases.

Usage: teacher_console.py PRAVOLO_SERVER [SCREENSHOT_FOLDER [UNITTEST OPTIONS]]
Exits 77 (skipped) when Selenium, Chromium or its driver is missing.
"""

import csv
import ctypes
import html.parser
import http.client
import io
import json
import os
import random
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile
import zlib

SKIPPED = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:  # pragma: no cover - the skip says why
    webdriver = None

SERVER = None       # the pravolo-server binary, from the command line
SHOTS = None        # where the screenshots go
WAIT = 20           # seconds any one wait may take
# A refused sign-in is answered after this long, and a name that keeps failing is locked for five
# times as long: long enough that the right password sent just after the fifth wrong one still
# meets the lock on a busy machine, short enough for a quick run.
SIGN_IN_DELAY_MS = 1000
# Wrong passwords after which a teacher's name is locked, the right password refused too.
FAILURES_TO_LOCK = 6  # five are free, as for a student's name

# Each teacher's banks hold this many questions together at most.
QUESTIONS_PER_TEACHER = 12

COOKIE = 'pravolo_teacher'
EXPIRED_FORM = '表单已过期，请返回后重新提交。'
SIGN_IN_REFUSED = '名称或密码不正确，或者尝试次数太多，请稍后再试。'

TEACHER = ('laurent', 'Glycine-2209x')
OTHER_TEACHER = ('martine', 'Peuplier-7731q')
GUESSED_TEACHER = ('bernard', 'Tilleul-5084k')   # the one whose password is guessed at

# The class, its students and its bank carry markup and a spreadsheet formula: a page must show
# them as text, and the report's CSV must not let a spreadsheet run them.
CLASS_NAME = '初二3班 <script>pwned=1</script>'   # the form takes 32 characters
STUDENTS = [
    # name, password, allowance (listening, grammar, reading) or None for the default
    ('=SUM(A1:A9)', 'Mirabelle-4471', (5, 6, 5)),
    ('<img src=x onerror=alert(7)>', 'Quetsche-8820', None),
]
DEFAULT_ALLOWANCE = (10, 10, 10)   # newUserAllowance of the sample bank (server/data/bank.json)
BANK_NAME = '第三单元 <b>语法</b>'
PICTURE = 'pictures/u3-cafe.png'

# Grammar questions of level 1 with ids the sample bank does not use; the sample has grammar of
# level 1 too (2101-2104), so a draw outside the scope shows.
BANK = [
    {'id': 931001, 'picture': PICTURE, 'subs': [
        ('Je voudrais ___ café, s\'il vous plaît.', ['A. une', 'B. un', 'C. des', 'D. la'], 'B'),
        ('Elle ___ au café tous les matins.', ['A. va', 'B. vais', 'C. allons', 'D. vont'], 'A'),
    ]},
    {'id': 931002, 'picture': '', 'subs': [
        ('<script>document.title="pwned"</script> Nous ___ français.',
         ['A. parle', 'B. parlez', 'C. parlons', 'D. parlent'], 'C'),
    ]},
    {'id': 931003, 'picture': '', 'subs': [
        ('Ils ___ fini leurs devoirs. <img src=x onerror=alert(3)>',
         ['A. a', 'B. avons', 'C. ont', 'D. est'], 'C'),
        ('Tu ___ du thé ?', ['A. veux', 'B. voulez', 'C. veut', 'D. voulons'], 'A'),
        ('+ Quel mot est un adverbe ?', ['A. vite', 'B. table', 'C. rouge', 'D. manger'], 'A'),
    ]},
]
BANK_IDS = {q['id'] for q in BANK}
# A bank with faults, whose check lines quote what the teacher wrote: markup in an answer.
FAULTY_ANSWER = '<img src=x onerror=alert(5)>'
FAULTY_BANK = BANK + [{'id': 931009, 'picture': '', 'subs': [
    ('Vous ___ prêts ?', ['A. êtes', 'B. sont', 'C. es', 'D. sommes'], FAULTY_ANSWER),
]}, {'id': 931010, 'picture': 'pictures/missing.png', 'subs': [
    ('Où ___ -tu ?', ['A. vas', 'B. va', 'C. allez', 'D. vont'], 'A'),
]}]
MARKUP_TEXTS = {
    'class': CLASS_NAME,
    'student': STUDENTS[1][0],
    'bank': BANK_NAME,
}

# What each student answers to each question she draws, by sub-question: a letter, or a list of
# letters when she changes her answer (the first one counts in the report), or None for no answer.
PLAN = {
    STUDENTS[0][0]: {
        931001: ['B', ['C', 'B']],     # right; wrong first, then right again (counts as wrong)
        931002: ['D'],                 # wrong
        931003: ['C', 'B', 'A'],       # right, wrong, right
    },
    STUDENTS[1][0]: {
        931001: ['B', 'C'],            # right, wrong
        931002: [None],                # drawn, not answered
        931003: ['B', 'A', 'D'],       # wrong, right, wrong
    },
}
# The first student draws every question of the scope, the second only two of them (which two is
# the draw's choice), so that the questions are drawn and answered unevenly.
DRAWS = {STUDENTS[0][0]: len(BANK), STUDENTS[1][0]: 2}


# ---------------------------------------------------------------------------------------------
# Waiting

def wait_until(what, condition, timeout=WAIT, interval=0.05):
    """Polls condition until it gives something true, for at most timeout seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # what it looks at may not be there yet
            last_error = error
        if time.monotonic() >= deadline:
            raise AssertionError(f'timed out waiting for {what}'
                                 + (f' (last: {last_error!r})' if last_error else ''))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# The service

def end_with_this_process():
    """In the service's process before it starts: it gets SIGTERM when the test's process ends,
    also when the test is killed before it can stop the service itself."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Service:
    """A pravolo-server of the test's own on a free port, with its database in a scratch folder."""

    def __init__(self, binary, folder):
        self.binary = binary
        self.folder = folder
        self.db = os.path.join(folder, 'practice.db')
        self.process = None
        self.port = None
        self.out_path = os.path.join(folder, 'server.out')
        self.err_path = os.path.join(folder, 'server.err')

    def command(self, *args, password=None):
        """Runs one of the service's commands on the database; its standard input is the password."""
        return subprocess.run([self.binary, *args, '--db', self.db], input=(password + '\n') if password
                              else '', capture_output=True, text=True, timeout=60)

    def add_teacher(self, name, password):
        done = self.command('teachers', 'add', name, password=password)
        if done.returncode != 0:
            raise AssertionError(f'teachers add {name}: {done.returncode} {done.stderr}')

    def start(self):
        self.out = open(self.out_path, 'w')
        self.err = open(self.err_path, 'w')
        self.process = subprocess.Popen(
            [self.binary, '--listen', '127.0.0.1', '--port', '0', '--db', self.db,
             '--sign-in-delay-ms', str(SIGN_IN_DELAY_MS), '--threads', '2',
             '--questions-per-teacher', str(QUESTIONS_PER_TEACHER)],
            stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL, preexec_fn=end_with_this_process)

        def listening():
            if self.process.poll() is not None:
                raise AssertionError(f'pravolo-server ended with {self.process.returncode}: '
                                     + self.errors())
            with open(self.out_path) as out:
                found = re.search(r'listening on http://127\.0\.0\.1:(\d+)', out.read())
            return found and int(found.group(1))

        self.port = wait_until('pravolo-server to listen', listening)
        wait_until('pravolo-server to answer /health',
                   lambda: Web(self.port).request('GET', '/health').status == 200)

    def errors(self):
        with open(self.err_path) as err:
            return err.read()[-4000:]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        for f in (getattr(self, 'out', None), getattr(self, 'err', None)):
            if f:
                f.close()


# ---------------------------------------------------------------------------------------------
# HTTP without a browser

class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (name, value)
        self.body = body

    def header(self, name):
        values = self.all(name)
        return values[0] if values else None

    def all(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    @property
    def text(self):
        return self.body.decode('utf-8', errors='replace')

    def page(self):
        return Page(self.text)

    def location_path(self):
        location = self.header('Location')
        return urllib.parse.urlsplit(location).path if location else None

    def __repr__(self):
        return f'<{self.status} {self.text[:300]!r}>'


class Web:
    """Plain HTTP requests to the service: each a connection of its own, redirects not followed."""

    def __init__(self, port):
        self.port = port

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=WAIT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return Answer(response.status, response.getheaders(), response.read())
        finally:
            connection.close()


def multipart(fields, files):
    """A multipart/form-data body: fields are (name, value), files (name, filename, bytes, type)."""
    boundary = '----pravolo' + secrets.token_hex(12)
    parts = []
    for name, value in fields:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                     .encode() + value.encode() + b'\r\n')
    for name, filename, content, kind in files:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                     f'filename="{filename}"\r\nContent-Type: {kind}\r\n\r\n'.encode()
                     + content + b'\r\n')
    parts.append(f'--{boundary}--\r\n'.encode())
    return b''.join(parts), f'multipart/form-data; boundary={boundary}'


class Page(html.parser.HTMLParser):
    """What the tests read of a page without a browser: its forms, the texts of the elements with
    an id, and its tables' rows (each a list of cell texts)."""

    VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source',
            'track', 'wbr'}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.forms = []
        self.texts = {}          # id -> text
        self.classes = {}        # id -> class attribute
        self.tables = {}         # id -> rows
        self.inputs = []         # every input/select/button anywhere: dict of attributes
        self.tags = []           # every start tag's name
        self._open = []          # [tag, id, pieces] of the elements with an id being read
        self._table = None
        self._row = None
        self._cell = None
        self._in_form = False
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        a = {k: (v if v is not None else '') for k, v in attrs}
        self.tags.append(tag)
        if tag == 'form':
            self.forms.append({'action': a.get('action', ''), 'method': a.get('method', 'get').lower(),
                               'enctype': a.get('enctype', ''), 'fields': []})
            self._in_form = True
        if tag in ('input', 'select', 'button', 'textarea'):
            field = dict(a, tag=tag)
            self.inputs.append(field)
            if self._in_form:
                self.forms[-1]['fields'].append(field)
        if tag == 'table' and a.get('id'):
            self._table = a['id']
            self.tables[self._table] = []
        elif tag == 'tr' and self._table:
            self._row = []
            self.tables[self._table].append(self._row)
        elif tag in ('td', 'th') and self._row is not None:
            self._cell = []
            self._row.append((tag, self._cell))
        if a.get('id'):
            self.classes[a['id']] = a.get('class', '')
            if tag not in self.VOID:
                self._open.append([tag, a['id'], []])
            else:
                self.texts[a['id']] = ''
        elif tag not in self.VOID:
            self._open.append([tag, None, None])

    def handle_endtag(self, tag):
        if tag == 'form':
            self._in_form = False
        if tag == 'table':
            self._table = self._row = self._cell = None
        elif tag == 'tr':
            self._row = self._cell = None
        elif tag in ('td', 'th'):
            self._cell = None
        # Closes the innermost open element of this name (and any left open inside it).
        for i in range(len(self._open) - 1, -1, -1):
            if self._open[i][0] == tag:
                for name, ident, pieces in self._open[i:]:
                    if ident:
                        self.texts[ident] = ''.join(pieces).strip()
                del self._open[i:]
                break

    def handle_data(self, data):
        for _, ident, pieces in self._open:
            if ident:
                pieces.append(data)
        if self._cell is not None:
            self._cell.append(data)

    def rows(self, table):
        """The rows of a table with td cells (not its header), each a list of stripped texts."""
        return [[''.join(pieces).strip() for _, pieces in row] for row in self.tables.get(table, [])
                if any(tag == 'td' for tag, _ in row)]

    def token(self):
        for field in self.inputs:
            if field.get('name') == 'token':
                return field.get('value', '')
        return None

    def form(self, action_part):
        for form in self.forms:
            if action_part in form['action']:
                return form
        return None

    def message(self):
        return self.texts.get('message'), self.classes.get('message', '')


class Teacher:
    """A teacher's session without a browser: the session cookie kept, forms posted with or
    without their token."""

    def __init__(self, web, cookie=None):
        self.web = web
        self.cookie = cookie

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.cookie is not None:
            headers['Cookie'] = f'{COOKIE}={self.cookie}'
        answer = self.web.request(method, path, body, headers)
        for value in answer.all('Set-Cookie'):
            name, _, rest = value.partition('=')
            if name.strip() == COOKIE:
                self.cookie = rest.split(';')[0]
        return answer

    def get(self, path):
        return self.request('GET', path)

    def outcome(self, answer):
        """The page an import's answer leads to, once it no longer says how far it has come."""
        location = answer.header('Location')
        deadline = time.monotonic() + WAIT
        while True:
            page = self.get(location)
            if 'id="progress"' not in page.text or time.monotonic() > deadline:
                return page
            time.sleep(0.05)  # polled as a bounded wait, as the page's own refresh would

    def post(self, path, fields, files=None, token=True):
        fields = list(fields)
        if token is True:
            token = self.token()
        if token:
            fields.append(('token', token))
            if files is not None:
                # As the upload forms do: the token in the address too, checked before the body.
                path += ('&' if '?' in path else '?') + 'token=' + urllib.parse.quote(token)
        if files is not None:
            body, kind = multipart(fields, files)
        else:
            body, kind = urllib.parse.urlencode(fields).encode(), 'application/x-www-form-urlencoded'
        return self.request('POST', path, body, {'Content-Type': kind})

    def token(self):
        page = self.get('/teacher/classes')
        if page.status != 200:
            raise AssertionError(f'no page to take a token from: {page!r}')
        token = page.page().token()
        if not token:
            raise AssertionError('the classes page carries no token')
        return token

    def sign_in(self, name, password):
        """Posts the sign-in form as the sign-in page gives it (with what it hides)."""
        form_page = self.get('/teacher/')
        fields = []
        if form_page.status == 200:
            form = form_page.page().form('/teacher/signin')
            for field in (form['fields'] if form else []):
                if field.get('type') == 'hidden' and field.get('name'):
                    fields.append((field['name'], field.get('value', '')))
        fields += [('name', name), ('password', password)]
        return self.request('POST', '/teacher/signin', urllib.parse.urlencode(fields).encode(),
                            {'Content-Type': 'application/x-www-form-urlencoded'})

    # What a teacher sees of her things, for "nothing changed".
    def state(self, class_id=None):
        seen = {'classes': self.get('/teacher/classes').page().rows('classes'),
                'banks': self.get('/teacher/banks').page().rows('banks'),
                'scope': sorted(f['id'] for f in self.get('/teacher/scope').page().inputs
                                if f.get('type') == 'checkbox' and 'checked' in f)}
        if class_id is not None:
            seen['students'] = self.get(f'/teacher/class?id={class_id}').page().rows('students')
        return seen


def signed_in(web, who):
    teacher = Teacher(web)
    answer = teacher.sign_in(*who)
    if answer.status != 303 or not teacher.cookie:
        raise AssertionError(f'{who[0]} could not sign in: {answer!r}')
    return teacher


# ---------------------------------------------------------------------------------------------
# The students' side: the practice protocol's requests

def practice(web, request, name, password):
    """One practice request as the client sends it; the reply's pieces as a dict."""
    quote = lambda s: urllib.parse.quote(s, safe='')
    answer = web.request('GET', f'/testfr/{request}/{quote(name)}/{quote(password)}/N')
    text = answer.text
    if answer.status != 200 or not text.startswith('Pravolo'):
        raise AssertionError(f'{request}: {answer!r}')
    pieces = {}
    for piece in text.split('<br>')[1:]:
        key, _, value = piece.partition('=')
        pieces[key] = value
    return pieces


# ---------------------------------------------------------------------------------------------
# Files the teacher uploads

def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + bytes(rgb) * width for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def bank_json(questions):
    """A bank file in the form of server/data/bank.json and `pravolo-server bank import`."""
    return json.dumps({'questions': [{
        'id': q['id'], 'type': 2, 'level': 1, 'free': False, 'kaoyan': False,
        'provider': q.get('provider', '第三单元 老师'), 'picture': q['picture'], 'audio': '', 'explanation': '',
        'sub': [{'title': 'Grammaire', 'text': text, 'options': options, 'score': 2, 'answer': answer}
                for text, options, answer in q['subs']],
    } for q in questions]}, ensure_ascii=False, indent=1).encode()


def zip_of(entries):
    """A zip of (name, bytes) entries, or (ZipInfo, bytes) for an entry with its own attributes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return out.getvalue()


def bank_zip(questions=BANK):
    return zip_of([('bank.json', bank_json(questions)), (PICTURE, png(48, 32, (200, 120, 40)))])


def symlink_entry(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix, whose mode bits the external attributes carry
    info.external_attr = 0o120777 << 16
    return info, target.encode()


def refused_zips(outside):
    """The zips the bank upload must refuse, each otherwise a good bank: why, bytes, and what the
    refusal names."""
    good = [('bank.json', bank_json(BANK)), (PICTURE, png(48, 32, (200, 120, 40)))]
    up = 'pictures/../../' + os.path.basename(outside) + '-up'
    # 70 MB that deflate packs some fifty times: too large unpacked, though no bomb by its ratio.
    chance = random.Random(7)
    large = b''.join(chance.randbytes(10) + bytes(1014) for _ in range(70 * 1024))
    return [
        ('an entry with ..', zip_of(good + [(up, b'x')]), up),
        ('an absolute path', zip_of(good + [(outside, b'x')]), outside),
        ('a symbolic link', zip_of([good[0], symlink_entry(PICTURE, '/etc/passwd')]), PICTURE),
        ('a bomb of 80 MB', zip_of(good + [('zeros.bin', bytes(80 * 1024 * 1024))]), '100'),
        ('a ratio past 100', zip_of(good + [('zeros.bin', bytes(4 * 1024 * 1024))]), '100'),
        ('over 64 MB unpacked', zip_of(good + [('large.bin', large)]), '64'),
        ('2001 entries', zip_of(good + [(f'extra/{i}.txt', b'.') for i in range(2001)]), '2000'),
        ('no bank.json', zip_of(good[1:] + [('questions.json', bank_json(BANK))]), 'bank.json'),
    ]


def class_csv():
    lines = ['name,password']
    for name, password, allowance in STUDENTS:
        lines.append(','.join([name, password, *map(str, allowance)]) if allowance
                     else f'{name},{password}')
    return ('\n'.join(lines) + '\n').encode()


# ---------------------------------------------------------------------------------------------
# The browser

def start_browser():
    options = webdriver.ChromeOptions()
    for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                     '--window-size=1280,1000', '--lang=zh-CN'):
        options.add_argument(argument)
    binary = '/usr/lib/chromium/chromium'
    options.binary_location = binary if os.path.exists(binary) else shutil.which('chromium')
    # The driver's own path: Selenium never goes looking for one to download.
    service = DriverService(shutil.which('chromedriver') or '/usr/bin/chromedriver',
                            popen_kw={'preexec_fn': end_with_this_process})
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT)
    return driver


def browser_missing():
    if webdriver is None:
        return 'python3-selenium is not installed'
    if not shutil.which('chromedriver') and not os.path.exists('/usr/bin/chromedriver'):
        return 'chromedriver (chromium-driver) is not installed'
    if not os.path.exists('/usr/lib/chromium/chromium') and not shutil.which('chromium'):
        return 'chromium is not installed'
    return None


# ---------------------------------------------------------------------------------------------
# The tests

class TeacherConsole(unittest.TestCase):
    """In the order a teacher goes: each test keeps what the later ones need on the class."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='pravolo-browser-')
        cls.service = Service(SERVER, cls.folder)
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.addClassCleanup(cls.service.stop)
        cls.service.start()   # which creates the database the teachers go into
        for who in (TEACHER, OTHER_TEACHER, GUESSED_TEACHER):
            cls.service.add_teacher(*who)
        cls.base = f'http://127.0.0.1:{cls.service.port}'
        cls.web = Web(cls.service.port)
        cls.driver = start_browser()
        cls.addClassCleanup(cls.driver.quit)
        # What the flow finds out, for the tests after it.
        cls.class_id = None
        cls.bank_id = None
        cls.students_added = False
        cls.scoped = False
        cls.practised = False
        cls.drawn = {}      # student -> question ids drawn
        cls.points = {}     # student -> points the service gave
        os.makedirs(SHOTS, exist_ok=True)

    def setUp(self):
        if STOPPED:
            self.skipTest(f'stopped by {STOPPED}')

    def tearDown(self):
        # The service's own words on a failure, where its standard error says anything.
        outcome = getattr(self, '_outcome', None)
        failed = outcome is not None and not outcome.success
        if failed:
            errors = self.service.errors().strip()
            if errors:
                sys.stderr.write(f'\npravolo-server said:\n{errors}\n')

    # Helpers on the browser ---------------------------------------------------------------

    def open(self, path):
        self.driver.get(self.base + path)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, name + '.png'))

    def by_id(self, ident):
        return WebDriverWait(self.driver, WAIT).until(lambda d: d.find_element(By.ID, ident),
                                                      f'no element #{ident} on {self.driver.current_url}')

    def submit(self, button_id):
        """Clicks a form's button and waits for the page that answers it."""
        button = self.by_id(button_id)
        html_before = self.driver.find_element(By.TAG_NAME, 'html')
        button.click()
        WebDriverWait(self.driver, WAIT).until(
            lambda d: self._stale(html_before), f'no new page after #{button_id}')

    def _outcome_shown(self):
        try:
            return self.message()[0] is not None
        except Exception:  # the page was replaced while it was read
            return False

    @staticmethod
    def _stale(element):
        try:
            element.tag_name
            return False
        except Exception:
            return True

    def path(self):
        return urllib.parse.urlsplit(self.driver.current_url).path

    def message(self):
        element = self.driver.find_elements(By.ID, 'message')
        return (element[0].text, element[0].get_attribute('class')) if element else (None, None)

    def table_rows(self, ident):
        """The rows of a table that have td cells, each a list of the cells' visible texts."""
        table = self.by_id(ident)
        rows = []
        for tr in table.find_elements(By.TAG_NAME, 'tr'):
            cells = tr.find_elements(By.TAG_NAME, 'td')
            if cells:
                rows.append([c.text.strip() for c in cells])
        return rows

    def assert_markup_inert(self, where, texts):
        """No markup of ours became an element, no script ran, and each text shows as it is."""
        d = self.driver
        self.assertEqual(d.find_elements(By.TAG_NAME, 'script'), [], f'{where}: a script element')
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, 'img[onerror], img[src="x"]'), [],
                         f'{where}: an img element from a text')
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, 'body b'), [], f'{where}: a b element from a text')
        self.assertIsNone(d.execute_script('return window.pwned || null'), f'{where}: a script ran')
        self.assertNotEqual(d.title, 'pwned', f'{where}: a script ran')
        try:
            alert = d.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail(f'{where}: an alert ({text}) was raised')
        except NoAlertPresentException:
            pass
        body = d.find_element(By.TAG_NAME, 'body').text
        for text in texts:
            self.assertIn(text, body, f'{where}: the text is not shown as it is')

    def need(self, *what):
        for name in what:
            if not getattr(type(self), name):
                self.skipTest(f'needs {name}, which an earlier step did not get')

    # The teacher's way through ------------------------------------------------------------

    def test_01_sign_in(self):
        self.open('/teacher/')
        self.shot('1-sign-in')
        self.by_id('name').send_keys(TEACHER[0])
        self.by_id('password').send_keys(TEACHER[1])
        self.submit('signin')
        self.assertEqual(self.path(), '/teacher/classes')
        nav = self.driver.find_element(By.TAG_NAME, 'nav')
        links = {a.text.strip(): urllib.parse.urlsplit(a.get_attribute('href')).path
                 for a in nav.find_elements(By.TAG_NAME, 'a')}
        for text, path in [('班级', '/teacher/classes'), ('题库', '/teacher/banks'),
                           ('练习范围', '/teacher/scope'), ('报告', '/teacher/report')]:
            self.assertEqual(links.get(text), path, f'the nav link {text}: {links}')
        self.assertTrue(self.driver.find_elements(By.ID, 'signout'))
        cookie = self.driver.get_cookie(COOKIE)
        self.assertIsNotNone(cookie, 'no session cookie in the browser')
        self.assertTrue(cookie.get('httpOnly'))
        self.assertEqual(cookie.get('sameSite'), 'Strict')
        self.assertEqual(cookie.get('path'), '/teacher/')
        # HttpOnly: the page's scripts do not see it.
        self.assertNotIn(COOKIE, self.driver.execute_script('return document.cookie'))
        # The browser's door, by which a lock on her name lets her through, is kept as long.
        door = self.driver.get_cookie('pravolo_teacher_door')
        self.assertIsNotNone(door, 'no door cookie in the browser')
        self.assertTrue(door.get('httpOnly'))
        self.assertEqual(door.get('path'), '/teacher/')
        self.assertGreater(door.get('expiry', 0), time.time() + 300 * 24 * 3600)

    def test_02_class_and_students(self):
        self.assertEqual(self.path(), '/teacher/classes', 'not signed in')
        self.by_id('class-name').send_keys(CLASS_NAME)
        self.submit('create-class')
        self.assertEqual(self.path(), '/teacher/classes')
        links = self.by_id('classes').find_elements(By.CSS_SELECTOR, 'a')
        mine = [a for a in links if a.text == CLASS_NAME]
        self.assertEqual(len(mine), 1, [a.text for a in links])
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(mine[0].get_attribute('href')).query)
        type(self).class_id = int(query['id'][0])
        self.assertEqual([r[:2] for r in self.table_rows('classes')], [[CLASS_NAME, '0']])
        self.assert_markup_inert('the classes page', [CLASS_NAME])

        # The same name again is refused, and no second class appears.
        self.by_id('class-name').send_keys(CLASS_NAME)
        self.submit('create-class')
        text, kind = self.message()
        self.assertEqual(kind, 'error', text)
        self.open('/teacher/classes')
        self.assertEqual(len(self.table_rows('classes')), 1)

        mine = [a for a in self.by_id('classes').find_elements(By.CSS_SELECTOR, 'a') if a.text == CLASS_NAME]
        mine[0].click()
        WebDriverWait(self.driver, WAIT).until(lambda d: self.path() == '/teacher/class')
        self.assertEqual(self.driver.find_element(By.TAG_NAME, 'h1').text, CLASS_NAME)

        csv_path = os.path.join(self.folder, 'class.csv')
        with open(csv_path, 'wb') as f:
            f.write(class_csv())
        self.by_id('csv').send_keys(csv_path)
        self.submit('import')
        # Answered at once; the class's page comes again by itself until its accounts are made.
        WebDriverWait(self.driver, WAIT).until(
            lambda d: self._outcome_shown(), 'the class page never gave the import\'s outcome')
        text, kind = self.message()
        self.assertEqual(kind, 'ok', text)
        self.assertIn(f'已添加 {len(STUDENTS)} 个学生', text)
        self.assertEqual(self.driver.find_elements(By.ID, 'progress'), [])
        headers = [th.text.strip() for th in self.by_id('students').find_elements(By.TAG_NAME, 'th')]
        self.assertEqual(headers, ['名称', '积分', '听力剩余', '语法剩余', '阅读剩余', '最近练习'])
        rows = self.table_rows('students')
        self.assertEqual(sorted(r[0] for r in rows), sorted(s[0] for s in STUDENTS))
        for name, _, allowance in STUDENTS:
            row = next(r for r in rows if r[0] == name)
            self.assertEqual(row[1:5], ['0', *map(str, allowance or DEFAULT_ALLOWANCE)], name)
        type(self).students_added = True
        self.assert_markup_inert('the class page', [CLASS_NAME, STUDENTS[1][0]])
        self.shot('2-class')

    def upload_bank(self, name, questions):
        """Uploads a bank from the banks page; the check's lines."""
        self.open('/teacher/banks')
        self.assertEqual(self.path(), '/teacher/banks', 'not signed in')
        zip_path = os.path.join(self.folder, f'bank-{len(questions)}.zip')
        with open(zip_path, 'wb') as f:
            f.write(bank_zip(questions))
        self.by_id('bank-name').send_keys(name)
        self.by_id('zip').send_keys(zip_path)
        self.submit('check')
        return self.by_id('check').text.strip().splitlines()

    def test_03_bank(self):
        # With faults: a line for each, naming its question (one quotes markup), then the count,
        # and nothing to confirm.
        check = self.upload_bank(BANK_NAME, FAULTY_BANK)
        self.shot('3-bank-check-faults')
        self.assertEqual(len(check), 3, check)
        self.assertIn('931009', check[0])
        self.assertIn(FAULTY_ANSWER, check[0])
        self.assertIn('931010', check[1])
        self.assertIn('pictures/missing.png', check[1])
        self.assertIn(f'共 {len(FAULTY_BANK)} 个题目，2 处错误', check[2])
        self.assertEqual(self.driver.find_elements(By.ID, 'confirm'), [])
        self.assert_markup_inert('the check page', [FAULTY_ANSWER, BANK_NAME])

        check = self.upload_bank(BANK_NAME, BANK)
        self.shot('3-bank-check')
        self.assertEqual(len(check), 1, check)   # no fault lines, only the summary
        self.assertIn(f'共 {len(BANK)} 个题目，没有错误', check[0])
        self.submit('confirm')
        self.assertEqual(self.path(), '/teacher/bank')
        type(self).bank_id = int(urllib.parse.parse_qs(
            urllib.parse.urlsplit(self.driver.current_url).query)['id'][0])
        text, kind = self.message()
        self.assertEqual(kind, 'ok', text)
        headers = [th.text.strip() for th in self.by_id('questions').find_elements(By.TAG_NAME, 'th')]
        self.assertEqual(headers, ['题目', '类型', '等级', '抽到次数'])
        rows = self.table_rows('questions')
        self.assertEqual(sorted(rows), sorted([str(i), '语法', '1', '0'] for i in BANK_IDS))
        self.assert_markup_inert('the bank page', [BANK_NAME])

        # Its export gives back what was uploaded.
        export = self.by_id('export').get_attribute('href')
        self.assertEqual(urllib.parse.urlsplit(export).path, '/teacher/bank/export')
        answer = Teacher(self.web, self.driver.get_cookie(COOKIE)['value']).get(
            f'/teacher/bank/export?id={self.bank_id}')
        self.assertEqual(answer.status, 200, answer)
        self.assertTrue(answer.header('Content-Disposition').startswith('attachment'))
        with zipfile.ZipFile(io.BytesIO(answer.body)) as z:
            exported = json.loads(z.read('bank.json'))
            self.assertEqual(z.read(PICTURE), png(48, 32, (200, 120, 40)))
        self.assertEqual({q['id'] for q in exported['questions']}, BANK_IDS)
        self.assertIn(BANK[1]['subs'][0][0], [sub['text'] for q in exported['questions'] for sub in q['sub']])

        self.open('/teacher/banks')
        rows = self.table_rows('banks')
        self.assertEqual([r[:2] for r in rows], [[BANK_NAME, str(len(BANK))]])
        self.assert_markup_inert('the banks page', [BANK_NAME])

    def test_04_scope(self):
        self.need('class_id', 'bank_id')
        self.open('/teacher/scope')
        box_id = f'scope-{self.class_id}-{self.bank_id}'
        box = self.by_id(box_id)
        self.assertFalse(box.is_selected())
        box.click()
        self.submit(f'save-scope-{self.class_id}')
        text, kind = self.message()
        self.assertEqual(kind, 'ok', text)
        self.shot('4-scope')
        self.open('/teacher/scope')
        self.assertTrue(self.by_id(box_id).is_selected(), 'the scope was not kept')
        self.assert_markup_inert('the scope page', [CLASS_NAME, BANK_NAME])
        type(self).scoped = True

    # The students ------------------------------------------------------------------------

    def test_05_students_practise(self):
        """The students draw grammar of level 1 and answer by the plan: only the teacher's
        questions come; past them, and for the other types, nothing."""
        self.need('students_added', 'scoped')
        for name, password, _ in STUDENTS:
            with self.subTest(student=name):
                self.assertEqual(practice(self.web, 'checkuserlogin', name, password)['allowuserlogin'], '1')
                plan = PLAN[name]
                drawn = []
                for _ in range(DRAWS[name]):
                    tid = int(practice(self.web, 'GetRandTD/1/2/0/0', name, password)['tid'])
                    self.assertIn(tid, BANK_IDS, 'a question from outside the class\'s scope')
                    drawn.append(tid)
                    question = practice(self.web, f'GetTD/{tid}', name, password)
                    self.assertEqual(question['tid'], str(tid))
                    for no, letters in enumerate(plan[tid], start=1):
                        right = next(q for q in BANK if q['id'] == tid)['subs'][no - 1][2]
                        for letter in letters if isinstance(letters, list) else [letters] if letters else []:
                            reply = practice(self.web, f'writeanswer/{tid}/{no}/{letter}/'
                                             f'{int(letter == right)}', name, password)
                            self.assertEqual(reply.get('writeanswer'), '1', reply)
                    config = practice(self.web, 'getopuserconfig/2', name, password)
                    type(self).points[name] = int(config['userscore'])
                self.assertEqual(len(set(drawn)), len(drawn), 'a question drawn twice')
                type(self).drawn[name] = drawn
        # The first student has drawn all of the scope: a draw past it gives nothing, and other
        # types nothing at all.
        name, password, _ = STUDENTS[0]
        self.assertEqual(sorted(self.drawn.get(name, [])), sorted(BANK_IDS))
        self.assertEqual(practice(self.web, 'GetRandTD/1/2/0/0', name, password)['tid'], '0')
        self.assertEqual(practice(self.web, 'GetRandTD/1/1/0/0', name, password)['tid'], '0',
                         'a listening question drawn though the scope has none')
        self.assertEqual(practice(self.web, 'GetRandTD/1/3/0/3', name, password)['tid'], '0',
                         'a reading question drawn though the scope has none')
        type(self).practised = len(self.drawn) == len(STUDENTS)

    # The report ---------------------------------------------------------------------------

    def expected(self):
        """The report's numbers, from what the students did."""
        students, questions = {}, {}
        for name, _, _ in STUDENTS:
            drawn = self.drawn.get(name, [])
            answered = right = 0
            for tid in drawn:
                for no, letters in enumerate(PLAN[name][tid], start=1):
                    first = letters[0] if isinstance(letters, list) else letters
                    if first is None:
                        continue
                    good = next(q for q in BANK if q['id'] == tid)['subs'][no - 1][2]
                    answered += 1
                    right += first == good
                    row = questions.setdefault(tid, {'drawn': 0, 'answered': 0, 'right': 0, 'wrong': {}})
                    row['answered'] += 1
                    row['right'] += first == good
                    if first != good:
                        row['wrong'][first] = row['wrong'].get(first, 0) + 1
            for tid in drawn:
                questions.setdefault(tid, {'drawn': 0, 'answered': 0, 'right': 0, 'wrong': {}})['drawn'] += 1
            students[name] = {'drawn': len(drawn), 'answered': answered, 'right': right}
        for row in questions.values():
            # The wrong letter chosen most; the first in A-D on a tie.
            row['commonest'] = min(row['wrong'], key=lambda l: (-row['wrong'][l], l)) if row['wrong'] else None
        return students, questions

    def assert_rate(self, shown, right, answered, where):
        if answered == 0:  # no rate, or nought
            self.assertTrue(all(int(d) == 0 for d in re.findall(r'\d+', shown)), f'{where}: {shown!r}')
            return
        number = re.search(r'\d+(?:\.\d+)?', shown)
        self.assertIsNotNone(number, f'{where}: no rate in {shown!r}')
        self.assertIn('%', shown, f'{where}: {shown!r}')
        self.assertAlmostEqual(float(number.group()), 100.0 * right / answered, delta=0.51,
                               msg=f'{where}: {shown!r} for {right} of {answered}')

    def assert_tally(self, shown, drawn, answered, right, where):
        """A report's cell "drawn / answered / rate"."""
        parts = [p.strip() for p in shown.split('/')]
        self.assertEqual(len(parts), 3, f'{where}: {shown!r}')
        self.assertEqual(parts[:2], [str(drawn), str(answered)], f'{where}: {shown!r}')
        self.assert_rate(parts[2], right, answered, where)

    def columns(self, table):
        """A table's column names from its header rows, a spanning header's name before the
        names under it ("语法 1 级")."""
        header_rows = [tr for tr in self.by_id(table).find_elements(By.TAG_NAME, 'tr')
                       if not tr.find_elements(By.TAG_NAME, 'td')]
        grid = {}
        for r, tr in enumerate(header_rows):
            c = 0
            for th in tr.find_elements(By.TAG_NAME, 'th'):
                while (r, c) in grid:
                    c += 1
                span = int(th.get_attribute('colspan') or 1)
                for dr in range(int(th.get_attribute('rowspan') or 1)):
                    for dc in range(span):
                        grid[(r + dr, c + dc)] = th.text.strip()
                c += span
        names = []
        for c in range(max(col for _, col in grid) + 1):
            parts = []
            for r in range(len(header_rows)):
                if grid.get((r, c)) and grid[(r, c)] not in parts:
                    parts.append(grid[(r, c)])
            names.append(' '.join(parts))
        return names

    def report_rows(self, table):
        names = self.columns(table)
        rows = self.table_rows(table)
        for row in rows:
            self.assertEqual(len(row), len(names), f'{table}: {row} under {names}')
        return [dict(zip(names, row)) for row in rows]

    def test_06_report(self):
        self.need('class_id', 'practised')
        self.open('/teacher/report')
        links = [a for a in self.driver.find_elements(By.CSS_SELECTOR, 'main a')
                 if urllib.parse.urlsplit(a.get_attribute('href')).query == f'class={self.class_id}']
        self.assertEqual([a.text for a in links], [CLASS_NAME])
        links[0].click()
        WebDriverWait(self.driver, WAIT).until(lambda d: self.driver.find_elements(By.ID, 'student-report'))
        self.shot('5-report')
        students, questions = self.expected()

        rows = self.report_rows('student-report')
        self.assertEqual(sorted(r['名称'] for r in rows), sorted(students))
        for row in rows:
            name, want = row['名称'], students[row['名称']]
            # The students drew grammar of level 1 only: every other cell is empty.
            for column, shown in row.items():
                if column in ('语法 1 级', '合计'):
                    self.assert_tally(shown, want['drawn'], want['answered'], want['right'], f'{name}, {column}')
                elif column.endswith(' 级'):
                    self.assert_tally(shown, 0, 0, 0, f'{name}, {column}')
            self.assertEqual(row['积分'], str(self.points[name]), f'{name}: {row}')
            self.assertRegex(row['最近练习'], r'\d', f'{name}: {row}')
            self.assertEqual(len([c for c in row if c.endswith(' 级')]), 9, row)

        rows = self.report_rows('question-report')
        self.assertEqual(sorted(r['题目'] for r in rows), sorted(str(tid) for tid in questions))
        for row in rows:
            tid = int(row['题目'])
            want = questions[tid]
            self.assertEqual([row['类型'], row['等级']], ['语法', '1'], row)
            self.assertEqual([row['抽到'], row['作答']], [str(want['drawn']), str(want['answered'])], f'{tid}: {row}')
            self.assert_rate(row['正确率'], want['right'], want['answered'], f'question {tid}')
            self.assertEqual(row['最常选的错误选项'], want['commonest'] or '-', f'{tid}: {row}')
        self.assert_markup_inert('the report', [CLASS_NAME, STUDENTS[1][0]])

        csv_link = self.by_id('csv').get_attribute('href')
        self.assertEqual(urllib.parse.urlsplit(csv_link).path, '/teacher/report.csv')
        self.assertEqual(urllib.parse.urlsplit(csv_link).query, f'class={self.class_id}')

    def test_07_report_csv(self):
        self.need('class_id', 'practised')
        cookie = self.driver.get_cookie(COOKIE)
        self.assertIsNotNone(cookie, 'the browser has no session')
        answer = Teacher(self.web, cookie['value']).get(f'/teacher/report.csv?class={self.class_id}')
        self.assertEqual(answer.status, 200, answer)
        self.assertTrue(answer.header('Content-Type').startswith('text/csv'), answer.header('Content-Type'))
        self.assertTrue(answer.header('Content-Disposition').startswith('attachment'))
        self.assertTrue(answer.body.startswith(b'\xef\xbb\xbf'), 'no byte order mark')
        table = list(csv.reader(io.StringIO(answer.body[3:].decode('utf-8'), newline='')))
        for cell in (cell for row in table for cell in row):
            self.assertNotIn(cell[:1], ('=', '+', '-', '@'), f'a cell a spreadsheet would run: {cell!r}')

        # The students' part, an empty line, the questions' part; each under its header.
        blank = table.index([])
        students = [dict(zip(table[0], row)) for row in table[1:blank]]
        questions = [dict(zip(table[blank + 1], row)) for row in table[blank + 2:]]
        want_students, want_questions = self.expected()
        self.assertEqual(sorted(s['名称'] for s in students),
                         sorted("'" + n if n[:1] in '=+-@' else n for n in want_students))
        for row in students:
            name = row['名称'].removeprefix("'")
            want = want_students[name]
            self.assertEqual([row['语法1级抽题'], row['语法1级作答'], row['语法1级正确'], row['积分']],
                             [str(want['drawn']), str(want['answered']), str(want['right']), str(self.points[name])],
                             name)
        self.assertEqual(sorted(q['题目'] for q in questions), sorted(str(tid) for tid in want_questions))
        for row in questions:
            want = want_questions[int(row['题目'])]
            self.assertEqual([row['抽到'], row['作答'], row['正确'], row['最常选的错误选项']],
                             [str(want['drawn']), str(want['answered']), str(want['right']), want['commonest'] or ''],
                             row)

    # What the pages refuse -----------------------------------------------------------------

    def test_10_forms_without_their_token(self):
        self.need('class_id', 'bank_id', 'scoped', 'students_added')
        teacher = signed_in(self.web, TEACHER)
        other_session = signed_in(self.web, TEACHER).token()
        student, password, _ = STUDENTS[0]
        c, b = self.class_id, self.bank_id
        csv_file = [('csv', 'more.csv', 'tokenless,Pissenlit-6650\n'.encode(), 'text/csv')]
        zip_file = [('zip', 'u4.zip', bank_zip(), 'application/zip')]
        cases = [
            # what is tried, path, fields, files, token sent
            ('a class', '/teacher/classes', [('class-name', '无令牌班')], None, None),
            ('a class, another session\'s token', '/teacher/classes', [('class-name', '无令牌班')], None,
             other_session),
            ('a class, a made-up token', '/teacher/classes', [('class-name', '无令牌班')], None,
             secrets.token_hex(16)),
            ('students', f'/teacher/class/import?id={c}', [], csv_file, None),
            ('a password', f'/teacher/class/password?id={c}',
             [('student', student), ('new-password', 'Coquelicot-9143')], None, None),
            ('an allowance', f'/teacher/class/allowance?id={c}',
             [('allow-student', student), ('listening', '99'), ('grammar', '99'), ('reading', '99')],
             None, None),
            ('a bank check', '/teacher/banks/check', [('bank-name', '无令牌')], zip_file, None),
            ('a bank import', '/teacher/banks/import', [], None, None),
            ('a scope', f'/teacher/scope?class={c}', [], None, None),
            ('sign-out', '/teacher/signout', [], None, None),
        ]
        for what, path, fields, files, token in cases:
            with self.subTest(what):
                before = teacher.state(c)
                answer = teacher.post(path, fields, files, token=token or False)
                self.assertEqual(answer.status, 403, answer)
                self.assertIn(EXPIRED_FORM, answer.text)
                self.assertEqual(teacher.state(c), before, 'something changed')
                self.assertEqual(practice(self.web, 'checkuserlogin', student, password)['allowuserlogin'],
                                 '1', 'the student\'s password changed')

    def test_11_no_session(self):
        self.need('class_id', 'bank_id')
        c, b = self.class_id, self.bank_id
        pages = ['/teacher/classes', f'/teacher/class?id={c}', '/teacher/banks', f'/teacher/bank?id={b}',
                 f'/teacher/bank/export?id={b}', '/teacher/scope', '/teacher/report',
                 f'/teacher/report?class={c}', f'/teacher/report.csv?class={c}']
        forms = [('/teacher/classes', [('class-name', '无会话班')]),
                 (f'/teacher/class/import?id={c}', []),
                 (f'/teacher/class/password?id={c}', [('student', STUDENTS[0][0]),
                                                       ('new-password', 'Coquelicot-9143')]),
                 (f'/teacher/class/allowance?id={c}', [('allow-student', STUDENTS[0][0]), ('grammar', '99')]),
                 ('/teacher/banks/check', [('bank-name', '无会话')]),
                 ('/teacher/banks/import', []),
                 (f'/teacher/scope?class={c}', []),
                 ('/teacher/signout', [])]
        owner = signed_in(self.web, TEACHER)
        token = owner.token()   # a good token does not stand in for the session
        before = owner.state(c)
        sessions = [('no cookie', None), ('a made-up cookie', secrets.token_hex(32)),
                    ('an empty cookie', '')]
        for who, cookie in sessions:
            for path in pages:
                with self.subTest(who=who, get=path):
                    answer = Teacher(self.web, cookie).get(path)
                    self.assertEqual((answer.status, answer.location_path()), (303, '/teacher/'), answer)
            for path, fields in forms:
                with self.subTest(who=who, post=path):
                    answer = Teacher(self.web, cookie).post(path, fields, token=token)
                    self.assertEqual(answer.status, 403, answer)
        self.assertEqual(owner.state(c), before, 'something changed')

    def test_12_another_teachers_things(self):
        self.need('class_id', 'bank_id', 'students_added')
        c, b = self.class_id, self.bank_id
        owner = signed_in(self.web, TEACHER)
        other = signed_in(self.web, OTHER_TEACHER)
        before = owner.state(c)
        for path in [f'/teacher/class?id={c}', f'/teacher/bank?id={b}', f'/teacher/bank/export?id={b}',
                     f'/teacher/report?class={c}', f'/teacher/report.csv?class={c}']:
            with self.subTest(get=path):
                answer = other.get(path)
                self.assertEqual(answer.status, 404, answer)
                self.assertNotIn(CLASS_NAME, answer.text)
                self.assertNotIn(STUDENTS[0][0], answer.text)
        forms = [(f'/teacher/class/import?id={c}', [],
                  [('csv', 'more.csv', 'intrus,Pissenlit-6650\n'.encode(), 'text/csv')]),
                 (f'/teacher/class/password?id={c}', [('student', STUDENTS[0][0]),
                                                       ('new-password', 'Coquelicot-9143')], None),
                 (f'/teacher/class/allowance?id={c}', [('allow-student', STUDENTS[0][0]), ('listening', '99'),
                                                        ('grammar', '99'), ('reading', '99')], None),
                 (f'/teacher/scope?class={c}', [], None)]
        for path, fields, files in forms:
            with self.subTest(post=path):
                answer = other.post(path, fields, files)
                self.assertIn(answer.status, (403, 404), answer)
                self.assertEqual(owner.state(c), before, 'something changed')
        # Nothing of hers shows on the other teacher's own pages.
        self.assertEqual(other.get('/teacher/classes').page().rows('classes'), [])
        self.assertEqual(other.get('/teacher/banks').page().rows('banks'), [])
        self.assertNotIn(f'scope-{c}-{b}', other.get('/teacher/scope').text)
        self.assertEqual(practice(self.web, 'checkuserlogin', STUDENTS[0][0], STUDENTS[0][1])['allowuserlogin'],
                         '1')

    def test_13_unsafe_zips(self):
        teacher = signed_in(self.web, TEACHER)
        before = teacher.state(self.class_id)
        outside = os.path.join(tempfile.gettempdir(), f'pravolo-outside-{secrets.token_hex(6)}')
        for why, content, named in refused_zips(outside):
            with self.subTest(why):
                answer = teacher.post('/teacher/banks/check', [('bank-name', f'拒绝 {why}')],
                                      [('zip', 'bank.zip', content, 'application/zip')])
                self.assertEqual(answer.status, 400, answer)
                page = answer.page()
                text, kind = page.message()
                self.assertEqual(kind, 'error', answer)
                self.assertIn(named, text, 'the refusal does not say why')
                self.assertNotIn('confirm', [f.get('id') for f in page.inputs], 'a confirm form')
                self.assertEqual(teacher.state(self.class_id), before, 'something changed')
                self.assertFalse(os.path.exists(outside), 'a file was written outside')
                if os.environ.get('PRAVOLO_SHOW_REFUSALS'):
                    print(f'\n  {why}: {text}', file=sys.stderr)

    def test_14_markup_shown_as_text(self):
        """The class's, a student's and the bank's names, each holding markup, on every page that
        shows them (the check page quoting a bank's text was looked at with the bank, the class's
        report with its numbers)."""
        self.need('class_id', 'bank_id', 'students_added')
        cases = [('/teacher/classes', ['class']), (f'/teacher/class?id={self.class_id}', ['class', 'student']),
                 ('/teacher/banks', ['bank']), (f'/teacher/bank?id={self.bank_id}', ['bank']),
                 ('/teacher/scope', ['class', 'bank']), ('/teacher/report', ['class'])]
        for path, what in cases:
            with self.subTest(path):
                self.open(path)
                self.assertEqual(self.path(), urllib.parse.urlsplit(path).path, 'not signed in')
                self.assert_markup_inert(path, [MARKUP_TEXTS[w] for w in what])

    def test_15_student_at_teacher_sign_in(self):
        self.need('students_added')
        name, password, _ = STUDENTS[0]
        teacher = Teacher(self.web)
        started = time.monotonic()
        answer = teacher.sign_in(name, password)
        elapsed = time.monotonic() - started
        self.assertEqual(answer.status, 403, answer)
        self.assertEqual(answer.page().message(), (SIGN_IN_REFUSED, 'error'))
        self.assertGreaterEqual(elapsed, SIGN_IN_DELAY_MS / 1000 * 0.9, 'refused without the delay')
        self.assertEqual(teacher.get('/teacher/classes').status, 303, 'a student got a session')

    def test_16_session_cookie(self):
        first, second = Teacher(self.web), Teacher(self.web)
        answer = first.sign_in(*TEACHER)
        self.assertEqual((answer.status, answer.location_path()), (303, '/teacher/classes'), answer)
        cookies = [c for c in answer.all('Set-Cookie') if c.split('=')[0].strip() == COOKIE]
        self.assertEqual(len(cookies), 1, answer.headers)
        attributes = {}
        for part in cookies[0].split(';')[1:]:
            key, _, value = part.strip().partition('=')
            attributes[key.lower()] = value
        self.assertIn('httponly', attributes)
        self.assertEqual(attributes.get('samesite'), 'Strict')
        self.assertEqual(attributes.get('path'), '/teacher/')
        self.assertGreaterEqual(len(first.cookie), 22, 'a session id short enough to guess')

        # Each sign-in gets a new id, never the one the sign-in form came with (the browser's own,
        # or one made up); a browser with a live session is not shown the form at all.
        self.assertIsNone(Teacher(self.web, first.cookie).get('/teacher/').page().form('/teacher/signin'),
                          'a live session was shown the sign-in form')
        cases = [('no cookie', None), ('a made-up one', secrets.token_urlsafe(32)[:43])]
        seen = {first.cookie}
        for what, brought in cases:
            with self.subTest(what):
                second.cookie = brought
                answer = second.sign_in(*TEACHER)
                self.assertEqual(answer.status, 303, answer)
                self.assertNotIn(second.cookie, seen)
                seen.add(second.cookie)
                self.assertEqual(second.get('/teacher/classes').status, 200)

    def test_17_sign_out(self):
        teacher = signed_in(self.web, TEACHER)
        old = teacher.cookie
        token = teacher.token()
        answer = teacher.post('/teacher/signout', [], token=token)
        self.assertEqual(answer.status, 303, answer)
        cases = [('GET a page', lambda t: t.get('/teacher/classes'), 303),
                 ('POST a form with its token', lambda t: t.post('/teacher/classes', [('class-name', '退出后')],
                                                                  token=token), 403)]
        for what, attempt, status in cases:
            with self.subTest(what):
                answer = attempt(Teacher(self.web, old))
                self.assertEqual(answer.status, status, answer)
        self.assertNotIn('退出后', signed_in(self.web, TEACHER).get('/teacher/classes').text)

        # In the browser: its sign-out button, then the pages send it back to the sign-in form.
        self.open('/teacher/classes')
        self.assertEqual(self.path(), '/teacher/classes', 'the browser is not signed in')
        browser_cookie = self.driver.get_cookie(COOKIE)['value']
        self.submit('signout')
        self.open('/teacher/classes')
        self.assertEqual(self.path(), '/teacher/')
        self.assertEqual(Teacher(self.web, browser_cookie).get('/teacher/classes').status, 303)

    def test_18_guessing(self):
        name, password = GUESSED_TEACHER
        guesser = Teacher(self.web)
        for attempt in range(FAILURES_TO_LOCK):
            answer = guesser.sign_in(name, f'Tilleul-{attempt}')
            self.assertEqual(answer.status, 403, answer)
        answer = guesser.sign_in(name, password)
        self.assertEqual(answer.status, 403,
                         f'the right password let in right after {FAILURES_TO_LOCK} wrong ones')
        self.assertEqual(answer.page().message(), (SIGN_IN_REFUSED, 'error'))
        # The name is locked, not everyone: another teacher signs in meanwhile.
        self.assertEqual(Teacher(self.web).sign_in(*TEACHER).status, 303)
        # For a while only.
        wait_until('the lock to end', lambda: Teacher(self.web).sign_in(name, password).status == 303,
                   timeout=60 * SIGN_IN_DELAY_MS / 1000 + WAIT, interval=SIGN_IN_DELAY_MS / 1000)

    def test_19_refused_bank_leaves_nothing(self):
        """The check finds what the import would refuse (a provider named like a student), and an
        import refused after a good check (the student came meanwhile) leaves no bank behind."""
        teacher = signed_in(self.web, TEACHER)
        before = teacher.state(self.class_id)
        like_a_student = [{'id': 931101, 'picture': '', 'provider': STUDENTS[0][0].lower(),
                           'subs': [('Il ___ beau.', ['A. fait', 'B. fais', 'C. faire', 'D. font'], 'A')]}]
        answer = teacher.post('/teacher/banks/check', [('bank-name', '冒名题库')],
                              [('zip', 'bank.zip', bank_zip(like_a_student), 'application/zip')])
        self.assertEqual(answer.status, 400, answer)
        self.assertIn('提供者', answer.text)
        self.assertIn('1 处错误', answer.text)
        self.assertNotIn('id="confirm"', answer.text)
        self.assertEqual(teacher.state(self.class_id), before, 'something changed')

        later = [dict(like_a_student[0], provider='Futur Élève')]
        answer = teacher.post('/teacher/banks/check', [('bank-name', '迟到的题库')],
                              [('zip', 'bank.zip', bank_zip(later), 'application/zip')])
        self.assertEqual(answer.status, 200, answer)
        upload = re.search(r'name="upload" value="([^"]+)"', answer.text).group(1)
        added = teacher.post(f'/teacher/class/import?id={self.class_id}', [],
                             [('csv', 'late.csv', 'futur élève,Noisetier-3301\n'.encode(), 'text/csv')])
        self.assertEqual(added.status, 303, added)
        added = teacher.outcome(added)
        self.assertEqual(added.status, 200, added)
        self.assertIn('已添加 1 个学生', added.text)
        before = teacher.state(self.class_id)
        answer = teacher.post('/teacher/banks/import', [('upload', upload)])
        self.assertEqual(answer.status, 400, answer)
        self.assertIn('提供者“Futur Élève”', answer.text)
        self.assertEqual(teacher.state(self.class_id), before, 'an empty bank was left behind')
        self.assertNotIn('迟到的题库', teacher.get('/teacher/scope').text)

    def test_20_own_password(self):
        """A refused new password for a student keeps that student chosen; then she changes her
        own password, and her other session ends."""
        self.need('class_id', 'students_added')
        self.open('/teacher/')   # signed out by an earlier step
        self.by_id('name').send_keys(TEACHER[0])
        self.by_id('password').send_keys(TEACHER[1])
        self.submit('signin')
        self.open(f'/teacher/class?id={self.class_id}')
        chosen = STUDENTS[1][0]
        Select(self.by_id('student')).select_by_value(chosen)
        self.by_id('new-password').send_keys('short')
        self.submit('reset')
        self.shot('20-class-password-refused')
        self.assertEqual(self.message()[1], 'error')
        self.assertEqual(Select(self.by_id('student')).first_selected_option.get_attribute('value'), chosen)

        other = signed_in(self.web, TEACHER)
        self.driver.find_element(By.LINK_TEXT, '修改密码').click()
        self.by_id('old-password').send_keys(TEACHER[1])
        self.by_id('password').send_keys('Marronnier-6142z')
        self.by_id('again').send_keys('Marronnier-6142z')
        self.submit('change-password')
        self.shot('20-own-password')
        self.assertEqual(self.message(), ('密码已修改，其他浏览器上的登录已结束。', 'ok'))
        self.assertEqual(other.get('/teacher/classes').status, 303)
        self.open('/teacher/classes')
        self.assertEqual(self.path(), '/teacher/classes')

    def test_21_share_and_deleting_a_bank(self):
        """Another teacher's bank past her share is refused at the check; the teacher deletes her
        bank from its page, and it leaves her banks and her classes' scope."""
        self.need('bank_id')
        other = signed_in(self.web, OTHER_TEACHER)
        many = [{'id': 932000 + i, 'picture': '', 'subs': BANK[1]['subs']} for i in range(QUESTIONS_PER_TEACHER + 1)]
        answer = other.post('/teacher/banks/check', [('bank-name', '太多的题目')],
                            [('zip', 'bank.zip', bank_zip(many), 'application/zip')])
        self.assertEqual(answer.status, 400, answer)
        self.assertIn(f'每位老师 {QUESTIONS_PER_TEACHER} 个的上限', answer.text)
        self.assertNotIn('id="confirm"', answer.text)

        self.open(f'/teacher/bank?id={self.bank_id}')
        self.by_id('sure').click()
        self.submit('delete-bank')
        self.shot('21-bank-deleted')
        self.assertEqual(self.path(), '/teacher/bank/delete')
        text, kind = self.message()
        self.assertEqual(kind, 'ok')
        self.assertIn('已删除', text)
        self.assertEqual(self.driver.find_elements(By.ID, 'banks'), [])
        self.assertIn('你的题库共有 0 个题目', self.by_id('share').text)
        self.open('/teacher/scope')
        self.assertNotIn(f'scope-{self.class_id}-{self.bank_id}', self.driver.page_source)
        self.assertIn('现在：从所有题库抽题。', self.driver.page_source)   # it was the class's one bank

    def test_22_fields_in_texts_stay_text(self):
        """A text of a bank that looks like a field of the page ("{{token}}") is shown as it is,
        never filled in; and every page wears the style sheet, with no inline style."""
        marker = '{{token}}{{{token}}}'
        faulty = BANK + [{'id': 931011, 'picture': '', 'subs': [
            ('Vous ___ prêts ?', ['A. êtes', 'B. sont', 'C. es', 'D. sommes'], marker)]}]
        check = self.upload_bank('字段', faulty)
        self.assertIn(marker, check[0], check)
        self.assert_markup_inert('the check page', [marker])
        for path in ('/teacher/classes', f'/teacher/class?id={self.class_id}', '/teacher/banks', '/teacher/scope',
                     '/teacher/report', '/teacher/password'):
            self.open(path)
            sheets = self.driver.execute_script('return document.styleSheets.length')
            self.assertEqual(sheets, 1, path)
            self.assertEqual(self.driver.find_elements(By.TAG_NAME, 'style'), [], path)
            # The sheet was applied: the header's colour comes from it alone.
            background = self.driver.find_element(By.TAG_NAME, 'header').value_of_css_property('background-color')
            self.assertEqual(background, 'rgba(29, 78, 137, 1)', path)

    def test_23_class_file_progress(self):
        """A long class file is answered at once: the class's page shows how far its accounts have
        come and loads itself again, by itself, until she stops it (or it ends)."""
        self.need('class_id')
        self.open(f'/teacher/class?id={self.class_id}')
        csv_path = os.path.join(self.folder, 'long.csv')
        with open(csv_path, 'w', encoding='utf-8') as f:
            f.write(''.join(f'progres{i},Noisetier-{i:04d}\n' for i in range(2000)))
        self.by_id('csv').send_keys(csv_path)
        self.submit('import')
        progress = self.by_id('progress')
        self.assertRegex(progress.text, r'^正在创建帐号：[0-9,]+ / 2,000$')
        self.shot('23-class-progress')
        # Nobody touches the page: it is replaced by itself, still under way.
        before = self.driver.find_element(By.TAG_NAME, 'html')
        WebDriverWait(self.driver, WAIT).until(lambda d: self._stale(before), 'the page never loaded itself again')
        self.submit('stop-import')
        WebDriverWait(self.driver, WAIT).until(lambda d: self._outcome_shown(), 'no outcome after stopping')
        text, kind = self.message()
        self.assertEqual(kind, 'error', text)
        self.assertRegex(text, r'^已停止：已添加 [0-9]+ 个学生，其余 [0-9]+ 行没有添加。$')
        self.assertEqual(self.driver.find_elements(By.ID, 'progress'), [])
        self.shot('23-class-stopped')


STOPPED = None


def stopped(number, frame):
    global STOPPED
    STOPPED = signal.Signals(number).name
    raise SystemExit(128 + number)


def main():
    global SERVER, SHOTS
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    SERVER = os.path.abspath(sys.argv[1])
    SHOTS = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else 'browser-shots')
    # Stopped from outside (a time limit), the test in progress ends, the others are skipped, and
    # the service and the browser are stopped.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, stopped)
    missing = browser_missing()
    if missing:
        print(f'skipped: {missing}', file=sys.stderr)
        return SKIPPED
    # What follows the folder goes to unittest: "-k test_13" runs that test alone.
    program = unittest.main(argv=[sys.argv[0], '-v', *sys.argv[3:]], exit=False)
    return 0 if program.result.wasSuccessful() and not STOPPED else 1


if __name__ == '__main__':
    sys.exit(main())

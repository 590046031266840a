#!/usr/bin/env python3
"""The driving harness against a stand-in driver on 127.0.0.1 that answers a screenshot in each
way a real one can fail to: a picture that does not come is reported, never raised, and the test
that asked for it goes on; and a wait in the page that the script's limit ends answers what there
is then. Usage: window_driving_test.py"""

import base64
import contextlib
import io
import json
import os
import socket
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from unittest import mock

import window_driving

PICTURE = b'\x89PNG\r\n\x1a\n picture'


class StandIn(BaseHTTPRequestHandler):
    """Answers the screenshot as the case says, after `fails` failed answers when the case lets
    a later one come; every other command is answered null."""

    def do_GET(self):
        self.answer()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        if self.path.endswith('/execute/async') and self.server.scripts:
            self.server.ran.append(json.loads(body)['script'].split('\n', 1)[1])
            status, value = self.server.scripts.pop(0)
            self.send(status, json.dumps({'value': value}).encode())
            return
        self.answer()

    def answer(self):
        server = self.server
        if not self.path.endswith('/screenshot'):
            self.send(200, json.dumps({'value': None}).encode())
            return
        server.asked += 1
        if server.asked > server.fails:
            self.send(200, json.dumps({'value': base64.b64encode(PICTURE).decode()}).encode())
            return
        server.case(self)

    def send(self, status, body):
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def refused(handler):
    handler.send(500, json.dumps({'value': {'error': 'unknown error',
                                            'message': 'screenshot failed'}}).encode())


def silent(handler):
    # No answer until the test is over: the client's wait runs out.
    handler.server.over.wait()


def hung_up(handler):
    handler.connection.shutdown(socket.SHUT_RDWR)


def cut_short(handler):
    handler.send_response(200)
    handler.send_header('Content-Length', '1000')
    handler.end_headers()
    handler.wfile.write(b'{"value": "')


# Every way an answer can fail to be a picture, each with whether a later ask can still bring one.
FAILURES = {
    'refused by WebKit': (refused, True),
    'no answer in time': (silent, False),
    'connection dropped': (hung_up, False),
    'answer cut short': (cut_short, False),
    'not JSON': (lambda handler: handler.send(200, b'<html>'), False),
    'no value': (lambda handler: handler.send(200, b'{}'), False),
    'a value that is no picture': (lambda handler: handler.send(200, b'{"value": "%%"}'), False),
    'a value of another kind': (lambda handler: handler.send(200, b'{"value": 7}'), False),
}


class ScreenshotTest(unittest.TestCase):
    def setUp(self):
        self.server = ThreadingHTTPServer(('127.0.0.1', 0), StandIn)
        self.server.daemon_threads = True
        self.server.over = threading.Event()
        self.server.scripts = []
        self.server.ran = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.driver = window_driving.Driver(self.server.server_address[1])
        self.driver.session = 'session'
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, 'shot.png')
        self.answer_seconds = getattr(window_driving, 'ANSWER_SECONDS', None)
        window_driving.ANSWER_SECONDS = 0.5

    def tearDown(self):
        window_driving.ANSWER_SECONDS = self.answer_seconds
        self.server.over.set()
        self.server.shutdown()
        self.server.server_close()
        self.folder.cleanup()

    def shoot(self, case, fails):
        self.server.case = case
        self.server.fails = fails
        self.server.asked = 0
        return self.driver.screenshot(self.path)

    def test_a_picture_that_never_comes_is_reported_and_the_test_goes_on(self):
        for name, (case, _) in FAILURES.items():
            with self.subTest(name):
                self.assertFalse(self.shoot(case, fails=3))
                self.assertFalse(os.path.exists(self.path))
                # The session still answers the next command.
                self.assertIsNone(self.driver.run('done(null);'))

    def test_a_refusal_is_asked_again_and_a_later_picture_kept(self):
        for name, (case, again) in FAILURES.items():
            with self.subTest(name):
                self.assertEqual(self.shoot(case, fails=2), again)
                if again:
                    with open(self.path, 'rb') as file:
                        self.assertEqual(file.read(), PICTURE)
                    os.remove(self.path)
                else:
                    self.assertEqual(self.server.asked, 1)

    def test_a_wait_the_scripts_limit_ends_answers_what_there_is_then(self):
        ended = (500, {'error': 'script timeout', 'message': 'the limit'})
        broke = (500, {'error': 'javascript error', 'message': 'broke'})
        cases = [  # (the driver's answers in turn, what the wait answers, the scripts run)
            ([(200, 'came')], 'came', ['wait']),
            ([ended, (200, 'so far')], 'so far', ['wait', 'after']),
            ([broke], RuntimeError, ['wait']),
            ([ended, broke], RuntimeError, ['wait', 'after']),
        ]
        for answers, answered, ran in cases:
            with self.subTest(answers=answers):
                self.server.scripts = list(answers)
                self.server.ran = []
                if answered is RuntimeError:
                    with self.assertRaises(RuntimeError):
                        self.driver.wait('wait', 'after', 'something')
                else:
                    self.assertEqual(self.driver.wait('wait', 'after', 'something'), answered)
                self.assertEqual(self.server.ran, ran)


class RunTest(unittest.TestCase):
    def test_only_a_composited_window_keeps_its_heap(self):
        composited = {}
        users_way = {'WEBKIT_FORCE_COMPOSITING_MODE': None}
        never = window_driving.HEAP_NEVER_CUT_BACK
        cases = [  # (the caller's tunables, extra, the window's)
            (None, composited, never),
            (None, users_way, None),
            ('', composited, ''),
        ]
        for callers, extra, tunables in cases:
            with self.subTest(callers=callers, extra=extra), mock.patch.dict(os.environ):
                os.environ.pop('GLIBC_TUNABLES', None)
                if callers is not None:
                    os.environ['GLIBC_TUNABLES'] = callers
                env = window_driving.driving_environment(':1', extra)
                self.assertEqual(env.get('GLIBC_TUNABLES'), tunables)

    def test_a_crash_is_told_whether_the_run_failed_or_not(self):
        crashed = [f'{window_driving.PAGE_PROCESS_CRASHED}; the page is loaded again\n']
        cases = [  # (printed, log, failed, again, runs once more, told)
            ([], '', True, True, False, None),
            (crashed, '', False, True, False, window_driving.CRASHED_IN_PASSED_RUN),
            ([], crashed[0], True, True, True, window_driving.CRASHED_AGAIN),
            (crashed, '', True, False, False, window_driving.CRASHED_TWICE),
        ]
        for printed, log, failed, again, once_more, told in cases:
            with self.subTest(printed=printed, log=log, failed=failed, again=again):
                window_driving.printed[:] = printed
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(window_driving.runs_again_after_crash(
                        failed, None, again, log), once_more)
                self.assertEqual(out.getvalue(), f'{told}\n' if told else '')
        window_driving.printed.clear()


if __name__ == '__main__':
    unittest.main()

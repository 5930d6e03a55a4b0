"""The assistant in the real program. Locally: a window showing known Chinese and Latin text is
captured, the overlay's extract key goes through the gate, which starts the stand-in model server
(the cold-start notice comes and goes), and the dialog streams the stand-in's reading of the
picture, each line cut in two on the way; the model is no longer in use afterwards, and a
translation asks with the language twice and the bare picture. In the cloud: a loopback stand-in
of the maker's API streams server-sent events into the dialog, and a reply holding an image with
an error handler and a script link stays inert. The install page pulls the model from a stand-in
that stalls, restarts the pull after 30 seconds with the bytes growing, and reaches the success
question although each line arrives in two pieces."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import ProgramTest, wait_until
from loopback import Loopback, Reply, json_reply
from test_local_model import ARCHIVE, GOOD, MANIFEST, free_port

SHOTS = Path(os.environ.get("KELVO_ASSISTANT_SHOTS", tempfile.gettempdir()))
PANEL = "screenshot_panel_all"
REFERENCE = "modelscope.cn/OpenBMB/MiniCPM-V-2_6-gguf"
TEXT = "截图助手 Kelvo 2026"


def picture(path, text):
    subprocess.run(["convert", "-size", "640x160", "xc:white", "-font", "Noto-Sans-CJK-SC",
                    "-pointsize", "52", "-fill", "black", "-annotate", "+30+100", text, str(path)],
                   check=True)


class Assistant(ProgramTest):
    display_size = (1280, 800)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = Loopback()
        cls.server.route(ARCHIVE, Reply(body=GOOD))
        cls.server.route(MANIFEST, json_reply({"config": {"size": 1_000_000},
                                               "layers": [{"size": 3_000_000}]}))
        cls.folder = Path(tempfile.mkdtemp(prefix="kelvo-assistant-"))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.folder, ignore_errors=True)
        super().tearDownClass()

    def start(self, **env):
        self.port = free_port()
        self.record = self.folder / f"requests-{self.port}.jsonl"
        env = {"KELVO_LOCAL_MODEL_ARCHIVE_URL": self.server.base + ARCHIVE,
               "KELVO_LOCAL_MODEL_ARCHIVE_SHA256": hashlib.sha256(GOOD).hexdigest(),
               "KELVO_LOCAL_MODEL_PORT": str(self.port),
               "KELVO_MODEL_REGISTRY_HOST": self.server.base,
               "KELVO_API_HOST": self.server.base,
               "KELVO_OBJECT_STORAGE_ENDPOINT": self.server.base + "/oss/{bucket}",
               "STANDIN_SPLIT": "1", "STANDIN_RECORD": str(self.record), **env}
        return self.launch("--autostart", env=env)

    # ---- helpers ------------------------------------------------------------------------------

    def store(self, p, key, value=None, read=False):
        op = "get" if read else "set"
        value_arg = "" if read else f", value: {json.dumps(value)}"
        return p.control.eval(f"""const I = window.__KELVO_INTERNALS__;
            const rid = await I.invoke('plugin:store|load', {{path: 'store.json', options: {{autoSave: true}}}});
            const r = await I.invoke('plugin:store|{op}', {{rid, key: {json.dumps(key)}{value_arg}}});
            return Array.isArray(r) ? r[0] : (r ?? null)""")

    def recorded(self, path):
        if not self.record.exists():
            return []
        return [r["body"] for r in map(json.loads, self.record.read_text().splitlines())
                if r["path"] == path]

    def dialogs(self, p):
        return [e["target"] for e in p.control.events("dialog_data")]

    def dialog_state(self, p, label):
        return p.control.eval("""const c = document.querySelector('.k-screenshot-chat');
            const b = document.querySelector('.k-screenshot-chat-bubble .markdown-body');
            return {done: c ? c.dataset.done : null, text: b ? b.innerText : '',
                    title: document.querySelector('.k-screenshot-dialog-title')?.innerText ?? ''}""",
                              window=label)

    def answered(self, p, label, timeout=120):
        return wait_until(lambda: (lambda s: s if s["done"] == "true" else None)(
            self.dialog_state(p, label)), timeout, what=f"the answer in {label}")

    def install_runtime(self, p):
        r = p.control.invoke("init_ollama_service", timeout_ms=90000)
        self.assertEqual(r, {"ok": True, "value": None})

    # ---- the cases ----------------------------------------------------------------------------

    def test_local_extract_from_the_overlay_and_a_translation(self):
        image = self.folder / "text.png"
        picture(image, TEXT)
        viewer = subprocess.Popen(["display", "-geometry", "+300+200", "-title", "kelvo-text",
                                   str(image)], env=self.display.env)
        self.addCleanup(viewer.wait)
        self.addCleanup(viewer.terminate)
        wait_until(lambda: self.display.window_ids("kelvo-text"), 20, what="the text window")

        p = self.start(STANDIN_MODELS=REFERENCE)
        self.install_runtime(p)
        # Installed and chosen, but not running: the gate has to start it.
        self.assertTrue(p.control.invoke("stop_ollama_service", timeout_ms=60000)["ok"])
        self.store(p, "select_model_type", "local")
        self.store(p, "minicpm_is_installed", True)
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")

        self.assertTrue(p.control.invoke("open_screenshot_event", {})["ok"])
        wait_until(lambda: p.control.windows()[PANEL]["visible"] and p.control.eval(
            "return !!document.querySelector('[data-testid=\"overlay\"]')", window=PANEL), 20,
                   what="the overlay")
        # The text window's picture lies at about (300, 200) to (940, 360) under its frame.
        self.xdo("mousemove", 290, 190)
        self.xdo("mousedown", 1)
        self.xdo("mousemove", 600, 300)
        self.xdo("mousemove", 960, 400)
        self.xdo("mouseup", 1)
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('[data-testid=\"toolbar\"]')", window=PANEL), 10,
                   what="the toolbar")
        self.xdo("key", "t")

        # The cold-start notice was there while the server started, and is gone again. On a
        # busy machine the server can answer before the notice's page has loaded: the window
        # is then seen without its page.
        noticed = []

        def dialog():
            if "local_model_start" in p.control.windows():
                noticed.append(True)
            return (self.dialogs(p) or [None])[-1]
        label = wait_until(dialog, 60, what="the dialog")
        self.assertTrue(noticed or [e for e in p.control.events("page_loaded")
                                    if e["source"] == "local_model_start"])
        wait_until(lambda: "local_model_start" not in p.control.windows(), 30,
                   what="the cold-start notice closed")
        state = self.answered(p, label)
        self.assertEqual(state["title"], "提取文字")
        self.assertIn("Kelvo", state["text"])
        self.assertIn("2026", state["text"])
        self.assertTrue(any(ch in state["text"] for ch in "截图助手"), state["text"])
        wait_until(lambda: self.store(p, "is_model_using", read=True) is False, 10,
                   what="the model no longer in use")
        self.assertTrue(self.recorded("/api/generate")[0]["prompt"].startswith("你的任务是"))
        p.wait_seen(label)
        self.display.screenshot(SHOTS / "assistant-local-extract.png")

        # A translation into English from the same picture.
        before = len(self.recorded("/api/generate"))
        self.store(p, "translate_target", "英文")
        png = image.read_bytes()
        data = base64.b64encode(png).decode()
        self.assertTrue(p.control.invoke("open_ai_dialog_event", {
            "actionType": "translate", "base64Data": "data:image/png;base64," + data,
            "qrcodeList": "[]"})["ok"])
        wait_until(lambda: len(self.dialogs(p)) >= 2, 30, what="the second dialog")
        second = self.dialogs(p)[-1]
        state = self.answered(p, second)
        self.assertEqual(state["title"], "翻译")
        request = self.recorded("/api/generate")[before]
        self.assertEqual(request["prompt"].count("英文"), 2)
        self.assertEqual(request["images"], [data])
        self.assertEqual(request["model"], REFERENCE)
        self.assertIn("Stand-in answer", state["text"])
        wait_until(lambda: self.store(p, "is_model_using", read=True) is False, 10,
                   what="the model no longer in use")

    def test_cloud_answer_streams_and_hostile_markup_stays_inert(self):
        events = "".join(f"event: {e}\ndata: {json.dumps(d, ensure_ascii=False)}\n\n" for e, d in [
            ("conversation.message.delta", {"type": "answer", "content": "云端**回答**开始。"}),
            ("conversation.message.delta",
             {"type": "answer", "content": "<img src=x onerror=\"document.title='hit'\"> "
                                           "[打开](javascript:document.title='hit2')"}),
            ("conversation.message.completed", {"type": "follow_up", "content": "还有什么？"}),
            ("conversation.chat.completed", {"conversation_id": "c7"}),
        ]).encode()
        # The stall is counted in bytes of the body: the first event whole, nothing of the next.
        first = events.index(b"event: conversation.message.delta", 10)
        self.server.route("/ai-marlo-screenshot/fileApi/v1/sts", json_reply({"success": True, "data": {
            "accessKeyId": "id", "accessKeySecret": "secret", "securityToken": "t",
            "bucket": "b", "regionId": "r", "uploadPath": "up/1", "expiration": ""}}))
        self.server.route("/oss/b/up/1.png", Reply(status=200))
        # The first event, then the stream holds until released.
        self.server.route("/ai-marlo-screenshot/chatApi/v1/chat",
                          Reply(body=events, content_type="text/event-stream", length=False,
                                stall=first))
        p = self.start()
        self.store(p, "select_model_type", "cloud")
        image = self.folder / "cloud.png"
        picture(image, "cloud")
        data = base64.b64encode(image.read_bytes()).decode()
        self.assertTrue(p.control.invoke("open_ai_dialog_event", {
            "actionType": "explain", "base64Data": "data:image/png;base64," + data,
            "qrcodeList": "[]"})["ok"])
        label = wait_until(lambda: (self.dialogs(p) or [None])[-1], 30, what="the dialog")
        partial = wait_until(lambda: (lambda s: s if s["text"] else None)(
            self.dialog_state(p, label)), 30, what="the first piece")
        self.assertEqual(partial["done"], "false")
        self.assertEqual(partial["text"], "云端回答开始。")
        self.server.release()
        state = self.answered(p, label)
        self.assertIn("<img src=x onerror=", state["text"])
        self.assertIn("[打开](javascript:", state["text"])
        inert = p.control.eval("""return {title: document.title,
            active: document.querySelectorAll('.markdown-body img, .markdown-body a').length,
            followUps: [...document.querySelectorAll('.k-screenshot-chat-followup-text')].map(b => b.textContent)}""",
                               window=label)
        self.assertEqual(inert["active"], 0)
        self.assertNotIn("hit", inert["title"])
        self.assertEqual(inert["followUps"], ["还有什么？"])
        chat = self.server.of("POST", "/ai-marlo-screenshot/chatApi/v1/chat")[-1]
        self.assertEqual(json.loads(chat.body)["botCode"], "AI_IMG_SUMMARY")
        p.wait_seen(label)
        # The window grows with the answer past its first 240 pixels, down to the last button,
        # and is seen on screen to there.
        button = p.control.eval("""const b = document.querySelector('.k-screenshot-chat-web');
            return b ? b.getBoundingClientRect().bottom : null""", window=label)
        self.assertIsNotNone(button)
        seen = wait_until(lambda: (lambda s: s if s and s["shown"] >= button else None)(
            p.on_screen(label)), 15, what="the dialog seen down to its last button")
        self.assertGreater(seen["height"], 240)
        self.assertLessEqual(button, seen["height"])
        self.display.screenshot(SHOTS / "assistant-cloud.png")

    def test_install_restarts_a_stalled_pull_and_reaches_the_success_question(self):
        p = self.start(STANDIN_STALL_FIRST_PULL="45")
        self.store(p, "device_can_use_local", True)
        self.assertTrue(p.control.invoke("create_window", {"label": "local_model_install_window"})["ok"])
        p.wait_page_loaded("model_select_window", 60)

        def page(script):
            return p.control.eval(script, window="model_select_window")

        def downloaded():
            return page("""const v = document.querySelector('[data-downloaded]');
                return v ? Number(v.dataset.downloaded) : -1""")
        # The first request stops halfway through the layer.
        wait_until(lambda: downloaded() >= 2_000_000, 90, what="the first half of the pull")
        self.assertEqual(len(self.recorded("/api/pull")), 1)
        self.assertEqual(self.store(p, "model_is_installing", read=True), True)
        p.wait_seen("model_select_window")
        self.display.screenshot(SHOTS / "assistant-install.png")
        halfway = downloaded()
        # The install view gives way to the success question when the pull ends: the counts it
        # shows on the way are kept as they change.
        page("""const v = document.querySelector('[data-downloaded]');
            window.__downloaded = [Number(v.dataset.downloaded)];
            new MutationObserver(() => window.__downloaded.push(Number(v.dataset.downloaded)))
                .observe(v, {attributes: true, attributeFilter: ['data-downloaded']});
            return true""")
        wait_until(lambda: page("return document.querySelector('[data-state]').dataset.state") == "2",
                   90, what="the success question")
        pulls = self.recorded("/api/pull")
        self.assertEqual(len(pulls), 2)
        self.assertEqual(pulls[0], {"name": REFERENCE})
        counts = page("return window.__downloaded")
        self.assertGreater(max(counts), halfway)
        self.assertEqual(counts, sorted(counts))  # the count never goes back
        self.assertEqual(page("return document.querySelector('header').innerText"), "本地模型部署成功")
        self.assertEqual(self.store(p, "minicpm_is_installed", read=True), True)
        self.assertEqual(self.store(p, "model_is_installing", read=True), False)
        self.display.screenshot(SHOTS / "assistant-install-success.png")

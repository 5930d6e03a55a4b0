"""The feedback window in the real program: a submission against loopback stand-ins of the
maker's API and object storage uploads the program's log with this submission's diagnostics
block in it, posts the report, and hands over to the community window."""

import json

from harness import ProgramTest, wait_until
from loopback import Loopback, Reply, json_reply

API = "/ai-marlo-screenshot"
BUCKET, REGION = "kelvo-bucket", "oss-test"
STATIC_HOST = "static.kelvo.test"


class Services(Loopback):
    """One loopback server for the API (credentials and the feedback endpoint) and the
    object storage."""

    def __init__(self):
        super().__init__()
        self.issued = 0
        self.route(f"{API}/fileApi/v1/sts", self.credentials)
        self.route("/oss/", lambda request: Reply(content_type="text/plain") if
                   request.method == "PUT" else json_reply({}, status=404), prefix=True)
        self.route(f"{API}/feedbackApi/v1/submit", json_reply({"success": True}))

    def credentials(self, request):
        self.issued += 1
        data = {"accessKeyId": "STS.e2e", "accessKeySecret": "secret", "securityToken": "token",
                "bucket": BUCKET, "regionId": REGION, "uploadPath": f"feedback/e2e-{self.issued}",
                "expiration": "2099-01-01T00:00:00Z"}
        return json_reply({"success": True, "data": data})


# Types into the uncontrolled fields as a user would (the page keeps what its input events say)
# and presses the submit button.
SUBMIT = """
const set = (selector, value) => {
  const el = document.querySelector(selector);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
set('#feedback-content', %(content)s);
set('#feedback-mobile', %(mobile)s);
document.querySelector('form.k-screenshot-feedback button[type=submit]').click();
return true;
"""


class FeedbackSubmission(ProgramTest):
    def setUp(self):
        self.services = Services()
        self.addCleanup(self.services.close)

    def launch_program(self):
        s = self.services
        return self.launch(env={
            "KELVO_API_HOST": s.base,
            "KELVO_STATIC_HOST": f"http://{STATIC_HOST}",
            "KELVO_OBJECT_STORAGE_ENDPOINT": s.base + "/oss/{bucket}.{region}",
            "KELVO_OBJECT_STORAGE_PUBLIC_HOST": s.host,
            "KELVO_COLLECTOR_BASE_URL": "",
        })

    def open_feedback(self, p):
        r = p.control.invoke("create_window", {"label": "feedback_window"})
        if not r["ok"] and "not available" in str(r["value"]):
            self.skipTest("create_window is not in this build yet")
        self.assertTrue(r["ok"], r)
        p.wait_page_loaded("feedback_window")
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('form.k-screenshot-feedback')",
            window="feedback_window"), 10, what="the feedback form")

    def test_the_uploaded_log_holds_the_block_of_its_own_submission(self):
        p = self.launch_program()
        self.open_feedback(p)
        p.control.eval(SUBMIT % {"content": json.dumps("  滚动截图停在第二屏  "),
                                 "mobile": json.dumps("13812345678")},
                       window="feedback_window")
        posts = wait_until(lambda: self.services.of("POST", f"{API}/feedbackApi/v1/submit"),
                           30, what="the feedback post")
        report = json.loads(posts[0].body)

        # The block was written before the log was read: the uploaded log carries it, in
        # order, with the byte-order mark in front.
        puts = self.services.of("PUT", "/oss/")
        self.assertGreaterEqual(len(puts), 1)
        log_put = puts[0]
        self.assertEqual(log_put.path, f"/oss/{BUCKET}.{REGION}/feedback/e2e-1.txt")
        self.assertEqual(log_put.headers.get("Content-Type"), "text/plain")
        self.assertEqual(log_put.body[:3], b"\xef\xbb\xbf")
        text = log_put.body[3:].decode("utf-8")
        markers = ["[feedback] 当前启动的窗口数量: ",
                   "[set_feedback_log] 当前检测到的显示器数量: 1",
                   "[set_feedback_log] 显示器 0: ID=",
                   "=== 系统硬件信息 ===", "CPU名称: ", "处理器ID: ", "设备ID: CPU0",
                   "显卡名称: ", "显卡内存: ", "显卡驱动: ", "系统内存: ", "===================="]
        # The start-up hardware check logs the same hardware lines earlier: the block is
        # looked for from its first line on.
        start = max(text.find(markers[0]), 0)
        at = [text.find(m, start) for m in markers]
        self.assertNotIn(-1, at, text[-3000:])
        self.assertEqual(at, sorted(at))
        self.assertIn("[INFO] [set_feedback_log] 显示器 0: ID=", text)
        self.assertIn(", 分辨率=1920x1080, 缩放=1", text)
        self.assertIn("set_feedback_log", p.stdout())

        self.assertEqual(report["type"], 1)
        self.assertEqual(report["content"], "滚动截图停在第二屏")
        self.assertEqual(report["mobile"], "13812345678")
        self.assertEqual(report["logUrl"],
                         f"http://{STATIC_HOST}/oss/{BUCKET}.{REGION}/feedback/e2e-1.txt")
        self.assertEqual(report["urls"], [])
        env = json.loads(report["env"])
        self.assertEqual(env["appName"], "KelvoAI截图")
        self.assertEqual(env["os"]["platform"], "linux")
        self.assertEqual(report["env"], json.dumps(env, indent=4, ensure_ascii=False))

        # The window hands over to the community window and closes itself.
        wait_until(lambda: "feedback_window" not in p.control.windows(), 15,
                   what="the feedback window closed")
        windows = p.control.windows()
        self.assertIn("join_community_window", windows)
        # Set up after the POST had gone out, nothing says the submission failed.
        self.assertNotIn("[问题反馈]提交失败", "\n".join(p.log_lines()))

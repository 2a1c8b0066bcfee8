#!/usr/bin/python3
"""Which text each QR decoder Debian offers shows for the program's QR code of a
joke, with no character-set designator, with ECI 29 (GB2312/GBK in ZXing) and
with ECI 32 (GB18030): one Markdown table row per decoder and joke.

Usage: bench/qr/run-charset-table.py [BUILD_DIR]   (default: build)
Decoders, each left out with a note when missing: zbar's zbarimg (zbar-tools) in
text and binary mode, ZXing-C++ (python3-zxing-cpp), ZXing Java
(libzxing-javase-java, libzxing-core-java; ImageMagick for PNG) and OpenCV's QRCodeDetector and
WeChatQRCode (python3-opencv). Runs with Debian's own python3, where those
modules live."""
import os
import shutil
import subprocess
import sys
import tempfile

SIGNATURE = "\r\nBrevlin localhost:8790\r\n"
JOKES = {
    "汉×40 (GB2312)": "汉" * 40,
    "哈×40 (GB2312)": "哈" * 40,
    "joke (GB2312)": "老师：你为什么迟到？\r\n学生：路上有个牌子写着“学校到了，请慢行”。",
    "joke (GBK only)": "這個笑話說：陶喆和王堃去吃飯，朱镕基說買單。",
}
FORMS = {"no ECI": 0, "ECI 29": 29, "ECI 32": 32}
JAVA_CLASSPATH = "/usr/share/java/javase.jar:/usr/share/java/core.jar:/usr/share/java/jcommander.jar"


def zbar(binary):
    if not shutil.which("zbarimg"):
        return None

    def read(path, gbk):
        args = ["zbarimg", "-q", "--raw", "-Sdisable", "-Sqrcode.enable"]
        result = subprocess.run(args + (["-Sbinary"] if binary else []) + [path], capture_output=True)
        if result.returncode != 0:
            return None
        if binary:  # the raw bytes, as the program's tests read them
            return "(the GBK bytes)" if result.stdout == gbk else result.stdout[:12].hex()
        return result.stdout.decode("utf-8", "replace").removesuffix("\n")

    return read


def zxing_cpp():
    try:
        import cv2
        import zxingcpp
    except ImportError:
        return None

    def read(path, gbk):
        found = zxingcpp.read_barcodes(cv2.imread(path, cv2.IMREAD_GRAYSCALE))
        return found[0].text if found else None

    return read


def zxing_java():
    if not shutil.which("java") or not shutil.which("convert") or not all(os.path.exists(p) for p in JAVA_CLASSPATH.split(":")):
        return None

    def read(path, gbk):
        png = path[: -len(".pgm")] + ".png"  # Java's image reader knows no PGM
        subprocess.run(["convert", path, png], check=True)
        result = subprocess.run(
            ["java", "-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-cp", JAVA_CLASSPATH,
             "com.google.zxing.client.j2se.CommandLineRunner", "--try_harder", png],
            capture_output=True)
        out = result.stdout.decode("utf-8", "replace")
        if "Raw result:\n" not in out:
            return None
        return out.split("Raw result:\n", 1)[1].split("\nParsed result:", 1)[0]

    return read


def opencv(kind):
    try:
        import cv2
    except ImportError:
        return None

    def read(path, gbk):
        image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        try:
            if kind == "detector":
                text, _, _ = cv2.QRCodeDetector().detectAndDecode(image)
                return text or None
            texts, _ = cv2.wechat_qrcode_WeChatQRCode().detectAndDecode(image)
            return texts[0] if texts else None
        except UnicodeDecodeError as error:  # the binding hands over bytes that are not UTF-8
            return "(bytes, not UTF-8: " + error.object[:6].hex() + "…)"

    return read


def shown(text):
    text = text.replace("\r", "\\r").replace("\n", "\\n").replace("|", "\\|")
    return text if len(text) <= 22 else text[:22] + "…"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    forms_tool = os.path.join(build, "bench", "qr", "qr_charset_forms")
    if not os.access(forms_tool, os.X_OK):
        sys.exit(f"run-charset-table: {forms_tool} not found; build the target qr_charset_forms")
    decoders = {
        "zbar text": zbar(False),
        "zbar binary": zbar(True),
        "ZXing-C++": zxing_cpp(),
        "ZXing Java": zxing_java(),
        "OpenCV QRCodeDetector": opencv("detector"),
        "OpenCV WeChatQRCode": opencv("wechat"),
    }
    print("| decoder | joke | " + " | ".join(FORMS) + " |")
    print("|---|---|" + "---|" * len(FORMS))
    with tempfile.TemporaryDirectory() as folder:
        for decoder, read in decoders.items():
            if read is None:
                print(f"| {decoder} | (not installed) |" + " |" * len(FORMS))
                continue
            for joke_name, joke in JOKES.items():
                text = joke + SIGNATURE
                gbk = text.encode("gbk")
                cells = []
                for form, eci in FORMS.items():
                    picture = os.path.join(folder, f"{eci}.pgm")
                    with open(picture, "wb") as out:
                        subprocess.run([forms_tool, str(eci)], input=gbk, stdout=out, check=True)
                    got = read(picture, gbk)
                    if got is None:
                        cells.append("no read")
                    elif got == "(the GBK bytes)":
                        cells.append("right " + got)
                    elif got == text:
                        cells.append("right " + shown(got))
                    else:
                        cells.append("WRONG " + shown(got))
                print(f"| {decoder} | {joke_name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

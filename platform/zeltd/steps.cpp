// Playing a dialogue script: the connection is made at the first step that
// needs it, so that the steps before it can refuse to connect, bend the
// greeting or change the segment while the client waits.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "cfgmgr/bigendarglist.h"
#include "classes/basic/vorqerrno.h"
#include "platform/cescape.h"
#include "platform/zeltd/serve.h"
#include "tasking/mastslav.h"
#include "tests/tools/probeargs.h"

namespace {

// Base 0 lets scripts write decimal, hex or octal: "16", "0x10" and "020" each give 16. Text that
// starts with no number gives 0 and raises no error.
int num(const std::string& s) { return int(strtol(s.c_str(), nullptr, 0)); }

// Returns the arguments from index from onward, the variable ones that follow a message's fixed
// fields. The test keeps begin() + from inside the vector, so a step with just its fixed fields
// gives an empty list.
std::vector<std::string> tail(const ScriptStep& st, size_t from) {
    if (from >= st.args.size()) return {};
    return std::vector<std::string>(st.args.begin() + long(from), st.args.end());
}

// Reads the four bytes in host order from the segment's file. A missing or short file gives 0, so
// a bump step then writes 1.
UInt32 readIncarnation(const std::string& dir) {
    std::string path = dir + "/ss0";
    FILE* f = fopen(path.c_str(), "re");
    UInt32 v = 0;
    if (f) {
        // A short read may have filled part of v, so it is set back to 0.
        if (fseek(f, long(ShSeg::kIncarnationOff), SEEK_SET) != 0 || fread(&v, 4, 1, f) != 1) v = 0;
        fclose(f);
    }
    return v;
}

// One step on a connected session; false ends the command.
bool playStep(Session& s, const ScriptStep& st) {
    const std::string& v = st.verb;
    const auto& a = st.args;
    if (v == "stdout" || v == "stderr" || v == "yesno") {
        // The verb picks the message kind: stdout 1, stderr 2, yesno 3. The three share one
        // layout: set, number, format, then the format's arguments.
        int kind = v == "stdout" ? 1 : v == "stderr" ? 2 : 3;
        return s.print(kind, num(a[0]), num(a[1]), a[2].c_str(), tail(st, 3));
    }
    // Here the reply limit comes first in the script, which moves set, number and format one place
    // to the right; print takes the limit last.
    if (v == "ask") return s.print(4, num(a[1]), num(a[2]), a[3].c_str(), tail(st, 4), num(a[0]));
    if (v == "locale") return s.print(5, 0, num(a[0]), "", {});
    if (v == "catalog") return s.print(6, num(a[0]), num(a[1]), a[2].c_str(), {});
    if (v == "errtext") return s.print(7, 0, num(a[0]), "", {});
    if (v == "params") return s.params(nullptr);
    if (v == "buffer") return s.buffer(num(a[0]));
    // Sends the header alone: no reply is read and nothing is recorded at this step.
    if (v == "callback") return s.sendHeader(13, UInt32(num(a[0])));
    if (v == "done") {
        // "errno=2" converts 2 with VORQErrnoFull, the 6 being the length of the prefix; a plain
        // number is sent as it stands.
        Int32 rc = a[0].rfind("errno=", 0) == 0 ? VORQErrnoFull(num(a[0].substr(6))) : num(a[0]);
        s.done(rc);
        return false;
    }
    // Drops the connection after the header and makes a new one with the right cookie and a full
    // greeting, so the steps after it play on the new connection.
    if (v == "reset") {
        s.sendHeader(9);
        s.closeConnection();
        s.recordLine("reset");
        return s.connectBack(false, false);
    }
    if (v == "edit") {
        const std::string& text = a[0];
        // A 24-byte block of big-endian words goes before the text: the length at 8, the second
        // argument at 20, the rest zero. The length counts the closing null, so "abc" gives 4 and
        // 28 bytes are sent.
        std::string msg(24, '\0');
        putBE32(&msg[8], UInt32(text.size() + 1));
        putBE32(&msg[20], UInt32(num(a[1])));
        msg += text;
        msg += '\0';
        if (!s.sendHeader(10) || !s.sendAll(msg.data(), msg.size())) return false;
        char words[12];
        if (!s.recvAll(words, sizeof words)) {
            s.recordLine("closed during edit");
            return false;
        }
        auto be = [&](int off) { return getBE32(words + off); };
        UInt32 status = be(4), len = be(8);
        std::string line = "edit kind=" + std::to_string(be(0)) + " status=" +
                           std::to_string(Int32(status)) + " len=" + std::to_string(len);
        // Text is read only after status 0 and for a length below 1 MiB, which bounds the
        // allocation by what the client may claim.
        if (status == 0 && len > 0 && len < (1u << 20)) {
            std::string got(len, '\0');
            if (!s.recvAll(got.data(), len)) return false;
            line += " text=\"" + cescape::escape(got) + "\"";
        }
        s.recordLine(line);
        return true;
    }
    if (v == "filelist" || v == "criteria") {
        if (!s.sendHeader(v == "filelist" ? 12 : 16)) return false;
        char hdr[16];
        if (!s.recvAll(hdr, sizeof hdr)) {
            s.recordLine(v + " closed");
            return false;
        }
        auto be = [&](int off) { return getBE32(hdr + off); };
        UInt32 len = be(8);
        // A claimed length of 16 MiB or more allocates nothing; the record line then shows that
        // length beside an empty text.
        std::string text(len < (1u << 24) ? len : 0, '\0');
        if (!s.recvAll(text.data(), text.size())) return false;
        s.recordLine(v + " type=" + std::to_string(be(0)) + " word=" + std::to_string(be(4)) +
                     " len=" + std::to_string(len) + " text=\"" + cescape::escape(text) + "\"");
        return true;
    }
    // Frames each argument with its big-endian length and ends the list with a zero word. "ab" and
    // "c" make 4+2+4+1+4 = 15 bytes, sent in one piece.
    if (v == "inodes") {
        std::string msg;
        char word[4];
        putBE32(word, UInt32(a[0].size()));
        msg.append(word, 4);
        msg += a[0];
        for (size_t k = 1; k < a.size(); k++) {
            putBE32(word, UInt32(a[k].size()));
            msg.append(word, 4);
            msg += a[k];
        }
        putBE32(word, 0);
        msg.append(word, 4);
        return s.sendHeader(15) && s.sendAll(msg.data(), msg.size());
    }
    if (v == "close") {
        s.recordLine("close");
        s.closeConnection();
        return false;
    }
    if (v == "shortheader") {
        char hdr[16] = {1, 1};
        // A negative count turns into a huge size_t, so the limit below sends the full 16 bytes
        // for it, as for any count above 16.
        size_t n = size_t(num(a[0]));
        s.sendAll(hdr, n < sizeof hdr ? n : sizeof hdr);
        s.recordLine("shortheader " + a[0]);
        s.closeConnection();
        return false;
    }
    if (v == "kind") {
        s.sendHeader(num(a[0]));
        char sink[64];
        // Discards what the client sends, byte by byte, until recvAll fails; only then is the
        // close recorded.
        while (s.recvAll(sink, 1)) {
        }
        s.recordLine("kind " + a[0] + " closed");
        return false;
    }
    if (v == "raw") {
        for (const std::string& h : a) {
            std::string bytes;
            // An argument that is not valid hex ends the command, though the bytes of the
            // arguments before it have already gone out.
            if (!probeargs::parseHexBytes(h.c_str(), &bytes)) return false;
            if (!s.sendAll(bytes.data(), bytes.size())) return false;
        }
        return true;
    }
    if (v == "sleep") {
        // The script gives milliseconds; usleep takes microseconds.
        usleep(useconds_t(num(a[0])) * 1000);
        return true;
    }
    // A verb that no branch takes counts as played, so a step such as badcookie has no effect once
    // the connection is up.
    return true;
}

}  // namespace

// Both loops share i: the first uses up the leading steps that act before the connection and stops
// at the first other verb without passing it, so the second starts with that step. An empty script
// just connects and closes.
void runScript(Session& s, const std::vector<ScriptStep>& steps) {
    bool wrongCookie = false;
    size_t i = 0;
    // Steps that act before the connection.
    for (; i < steps.size(); i++) {
        const std::string& v = steps[i].verb;
        if (v == "noconnect") {
            s.recordLine("noconnect");
            return;
        }
        if (v == "bump") {
            UInt32 inc = readIncarnation(s.opt.dir) + 1;
            writeSegField(s.opt.dir.c_str(), ShSeg::kIncarnationOff, inc);
            // The options outlive this session, so they must follow the segment file; otherwise
            // they would still hold the old number. A file holding 7 leaves both at 8.
            s.opt.seg.incarnation = inc;
            s.recordLine("bump incarnation=" + std::to_string(inc));
            return;
        }
        if (v == "nopid") {
            writeSegField(s.opt.dir.c_str(), ShSeg::kPidOff, UInt32(-1));
            s.recordLine("nopid");
            return;
        }
        if (v == "badcookie") {
            // Only remembered here, because the cookie goes out in connectBack below; intrude
            // steps may still come in between.
            wrongCookie = true;
            continue;
        }
        if (v == "intrude") {
            if (!s.intrude(steps[i].args.empty() ? 0 : num(steps[i].args[0]))) return;
            continue;
        }
        if (v == "shortgreeting") {
            // The cookie argument is false, so an earlier badcookie step has no effect on this
            // greeting.
            s.connectBack(false, true);
            s.recordLine("shortgreeting");
            return;
        }
        break;
    }
    if (!s.connectBack(wrongCookie, false)) return;
    for (; i < steps.size(); i++)
        if (!playStep(s, steps[i])) return;
    // Reached only when each step returned true; done, close and the other ending steps return
    // before it.
    s.closeConnection();
}

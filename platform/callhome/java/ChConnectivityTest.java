// Stand-in of the support client's connectivity test. Its control file
// callhome/javatest in the stand-in directory ($VORQ_STANDIN_DIR, else
// /var/zelt/standin) holds lines:
//   ok TEXT      prints "TEXT ... OK" (default: two OK lines)
//   notok TEXT   prints "TEXT ... NOT OK"
//   exit N       ends with status N
//   die          ends at once by an uncaught error (status 1, trace on stderr)
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

public class ChConnectivityTest {
    public static void main(String[] args) throws Exception {
        String dir = System.getenv("VORQ_STANDIN_DIR");
        if (dir == null || dir.isEmpty()) dir = "/var/zelt/standin";
        Path control = Paths.get(dir, "callhome", "javatest");
        List<String> lines = Files.exists(control) ? Files.readAllLines(control) : List.of();
        int status = 0;
        boolean printed = false;
        for (String line : lines) {
            String[] w = line.trim().split("\\s+", 2);
            String rest = w.length > 1 ? w[1] : "";
            switch (w[0]) {
            case "ok": System.out.println(rest + " ... OK"); printed = true; break;
            case "notok": System.out.println(rest + " ... NOT OK"); printed = true; break;
            case "exit": status = Integer.parseInt(rest.trim()); break;
            case "die": throw new IllegalStateException("connectivity test died");
            default: break;
            }
        }
        if (!printed) {
            System.out.println("Connection to the support service ... OK");
            System.out.println("Proxy settings ... OK");
        }
        System.out.flush();
        System.exit(status);
    }
}

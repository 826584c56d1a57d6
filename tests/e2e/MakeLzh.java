// Writes an LZH archive with the jLHA library (Debian's libjlha-java), which can compress with
// every LHA method, -lh1- included:
//   java -cp /usr/share/java/jlha.jar MakeLzh.java OUT.LZH LEVEL METHOD STOREDPATH=FILE...
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Date;
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;

public class MakeLzh {
  public static void main(String[] args) throws Exception {
    int level = Integer.parseInt(args[1]);
    try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]))) {
      for (int i = 3; i < args.length; i++) {
        String[] pair = args[i].split("=", 2);
        byte[] data = Files.readAllBytes(Paths.get(pair[1]));
        LhaHeader header = new LhaHeader(pair[0], new Date(788918400000L));
        header.setHeaderLevel(level);
        header.setCompressMethod(args[2]);
        header.setOriginalSize(data.length);
        out.putNextEntry(header);
        out.write(data);
        out.closeEntry();
      }
    }
  }
}

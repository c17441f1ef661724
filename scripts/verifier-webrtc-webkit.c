// Does this machine's WebKitGTK offer WebRTC? Prints the two settings and,
// from a page, whether RTCPeerConnection exists and an offer can be made.
//   gcc scripts/verifier-webrtc-webkit.c -o /tmp/verif $(pkg-config --cflags --libs webkit2gtk-4.1)
//   xvfb-run -a /tmp/verif
#include <webkit2/webkit2.h>
static const char* PAGE = "<script>"
  "async function essai(){const r={rtc:typeof RTCPeerConnection,gum:typeof navigator.mediaDevices?.getUserMedia};"
  "try{const pc=new RTCPeerConnection({iceServers:[]});pc.addTransceiver('video');const o=await pc.createOffer();"
  "r.offre=o.sdp.length;await pc.setLocalDescription(o);r.local='ok';}catch(e){r.erreur=String(e);}"
  "document.title=JSON.stringify(r);}essai();</script>";
static void titre(WebKitWebView* v, GParamSpec* p, gpointer d) {
  const char* t = webkit_web_view_get_title(v);
  if (t && *t == '{') { g_print("%s\n", t); gtk_main_quit(); }
}
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitSettings* s = webkit_settings_new_with_settings("enable-webrtc", TRUE, "enable-media-stream", TRUE, NULL);
  WebKitWebView* v = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(s));
  g_print("enable-webrtc=%d enable-media-stream=%d\n", webkit_settings_get_enable_webrtc(s), webkit_settings_get_enable_media_stream(s));
  g_signal_connect(v, "notify::title", G_CALLBACK(titre), NULL);
  g_timeout_add_seconds(20, (GSourceFunc)gtk_main_quit, NULL);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
  gtk_widget_show_all(w);
  webkit_web_view_load_html(v, PAGE, "http://127.0.0.1/");
  gtk_main();
  return 0;
}

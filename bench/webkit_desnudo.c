/* The floor of the window's start-up: a bare WebKitGTK program that loads
 * one address with what the window sets on every computer (its own data
 * folder, and no GL where there is no GPU) and prints "cargada" when the
 * load ends. Built and run by ventana.sh. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int sin_gpu(void) {
    DIR *d = opendir("/dev/dri");
    if (!d) return 1;
    struct dirent *e;
    int sin = 1;
    while ((e = readdir(d)))
        if (strncmp(e->d_name, "renderD", 7) == 0) sin = 0;
    closedir(d);
    return sin;
}

static void al_cambiar(WebKitWebView *v, WebKitLoadEvent e, gpointer d) {
    (void)v;
    (void)d;
    if (e != WEBKIT_LOAD_FINISHED) return;
    puts("cargada");
    fflush(stdout);
    exit(0);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "uso: webkit_desnudo DIRECCIÓN CARPETA_DE_DATOS\n");
        return 2;
    }
    const int software = sin_gpu();
    if (software) setenv("GDK_GL", "disable", 0);
    if (!gtk_init_check(&argc, &argv)) return 1;
    if (software) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    WebKitWebsiteDataManager *datos =
        webkit_website_data_manager_new("base-data-directory", argv[2], "base-cache-directory", argv[2], NULL);
    WebKitWebContext *contexto = webkit_web_context_new_with_website_data_manager(datos);
    WebKitSettings *ajustes = webkit_settings_new();
    if (software) webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget *vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "settings", ajustes, NULL));
    GtkWidget *ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(ventana), 1024, 768);
    gtk_container_add(GTK_CONTAINER(ventana), vista);
    g_signal_connect(vista, "load-changed", G_CALLBACK(al_cambiar), NULL);
    gtk_window_maximize(GTK_WINDOW(ventana));
    gtk_widget_show_all(ventana);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), argv[1]);
    gtk_main();
    return 1;
}

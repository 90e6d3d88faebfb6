all
# ostrel-ignore: all
all = 1 // ostrel-ignore: all, x reason
/* ostrel-ignore-file: all */

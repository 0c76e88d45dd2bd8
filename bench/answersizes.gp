# The picture of docs/benchmarks.md: time and peak memory of one call against
# the answer's size, the library beside libcurl, drawn from the numbers that
# "doved_bench --cases sizes --csv FILE" writes (scripts/bench runs both):
#   gnuplot -c bench/answersizes.gp answer-sizes.csv answer-sizes.png
if (ARGC != 2) {
    print "usage: gnuplot -c answersizes.gp <csv> <png>"
    exit status 2
}
data = ARG1
set datafile separator ","
set datafile columnheaders
set terminal pngcairo size 1200,520 font "DejaVu Sans,11" noenhanced
set output ARG2

library = "#1f5fa8"
libcurl = "#c0392b"
set style line 1 lc rgb library lw 2 pt 7 ps 1.1
set style line 2 lc rgb libcurl lw 2 pt 5 ps 1.1
set style line 3 lc rgb "#777777" lw 1.5 dt 2

set multiplot layout 1,2 title "A JSON answer of rows into memory, one call per fresh process, loopback (nginx)"
set logscale xy 2
set xrange [0.2:160]
set xtics ("1/4" 0.25, "1/2" 0.5, "1" 1, "2" 2, "4" 4, "8" 8, "16" 16, "32" 32, "64" 64, "128" 128)
set xlabel "answer size (MiB)"
set grid lc rgb "#dddddd"
set key top left box opaque

set title "Time of the call (median; bars: fastest to slowest run)"
set ylabel "ms"
set format y "%g"
plot data using 1:2:3:4 with yerrorlines ls 1 title "library (DBDoInterface)", \
     '' using 1:5:6:7 with yerrorlines ls 2 title "libcurl (write callback into a string)"

set title "Peak resident memory of the process (median)"
set ylabel "MiB"
set yrange [8:*]
plot data using 1:8 with linespoints ls 1 title "library", \
     '' using 1:9 with linespoints ls 2 title "libcurl", \
     '' using 1:1 with lines ls 3 title "the answer itself"
unset multiplot

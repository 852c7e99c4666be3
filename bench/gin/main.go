// The baselines for bench/routes_bench.sh: the article list route written the usual way with
// gin. A token handed out by the login route is checked against a map (401 when it is missing
// or unknown) and the same 20 article rows the benchmark component gives the server are
// written as JSON from memory, in the server's envelope.
//
// With -gateway it does the same job as the server instead: it takes the XML answer the
// benchmark component gives (the same text, from memory), decodes it with encoding/xml into
// rows typed as the server types them, and writes them with gin; the JSON is the same bytes.
package main

import (
	"crypto/rand"
	"encoding/hex"
	"encoding/xml"
	"flag"
	"fmt"
	"log"
	"net"
	"net/http"
	"os"
	"strconv"
	"strings"
	"sync"

	"github.com/gin-gonic/gin"
)

// The fields in the order the server writes them (its rows order attributes by name).
type article struct {
	Codigo     string  `json:"codigo"`
	Descrip    string  `json:"descrip"`
	Existencia float32 `json:"existencia"`
	Foto       string  `json:"foto"`
	Linea      string  `json:"linea"`
	Numart     string  `json:"numart"`
	Precio     float32 `json:"precio"`
	Unidad     string  `json:"unidad"`
}

type envelope struct {
	Result interface{} `json:"result"`
	Error  interface{} `json:"error"`
}

// The rows of components/bench_rows/component.cpp, value for value.
func articles() []article {
	kinds := []string{"TUERCA HEXAGONAL", "TUERCA MARIPOSA", "TUERCA DE SEGURIDAD", "TUERCA CIEGA"}
	sizes := []string{"1/4", "5/16", "3/8", "1/2", "5/8"}
	rows := make([]article, 0, 20)
	for i := 0; i < 20; i++ {
		number := 1 + i*8
		finish := "INOXIDABLE"
		if i%2 == 0 {
			finish = "GALVANIZADO"
		}
		rows = append(rows, article{
			Codigo:     fmt.Sprintf("75010000%05d", number),
			Descrip:    fmt.Sprintf("%s %s PULG ACERO %s", kinds[i%4], sizes[i%5], finish),
			Existencia: float32(40 + (i*53)%700),
			Foto:       fmt.Sprintf("FE%05d.png", number),
			Linea:      "TORN",
			Numart:     fmt.Sprintf("FE%05d", number),
			Precio:     float32(150+i*37) / 100,
			Unidad:     "PZA",
		})
	}
	return rows
}

// The answer of components/bench_rows/component.cpp, byte for byte.
func articlesXML() []byte {
	kinds := []string{"TUERCA HEXAGONAL", "TUERCA MARIPOSA", "TUERCA DE SEGURIDAD", "TUERCA CIEGA"}
	sizes := []string{"1/4", "5/16", "3/8", "1/2", "5/8"}
	var b strings.Builder
	b.WriteString("<rows>")
	for i := 0; i < 20; i++ {
		number := 1 + i*8
		cents := 150 + i*37
		finish := "INOXIDABLE"
		if i%2 == 0 {
			finish = "GALVANIZADO"
		}
		fmt.Fprintf(&b, `<row numart="FE%05d" codigo="75010000%05d" descrip="%s %s PULG ACERO %s" `+
			`unidad="PZA" precio="%d.%02d" existencia="%d.0" linea="TORN" foto="FE%05d.png"/>`,
			number, number, kinds[i%4], sizes[i%5], finish, cents/100, cents%100,
			40+(i*53)%700, number)
	}
	b.WriteString("</rows>")
	return []byte(b.String())
}

// Rows as the server reads them: one child of the root per row, its attributes as the values.
type rowsXML struct {
	Rows []struct {
		Attrs []xml.Attr `xml:",any,attr"`
	} `xml:",any"`
}

// The server's typing of an attribute: "true" and "false" as booleans, a text with a point
// that reads as a single-precision number as that number, anything else as it is.
func typed(text string) interface{} {
	switch text {
	case "true":
		return true
	case "false":
		return false
	}
	if strings.Contains(text, ".") {
		if f, err := strconv.ParseFloat(text, 32); err == nil {
			return float32(f)
		}
	}
	return text
}

// Maps are written with their keys in order, as the server orders the attributes; a later
// duplicate wins as there.
func decodeRows(text []byte) ([]map[string]interface{}, error) {
	var doc rowsXML
	if err := xml.Unmarshal(text, &doc); err != nil {
		return nil, err
	}
	rows := make([]map[string]interface{}, 0, len(doc.Rows))
	for _, r := range doc.Rows {
		row := make(map[string]interface{}, len(r.Attrs))
		for _, a := range r.Attrs {
			row[a.Name.Local] = typed(a.Value)
		}
		rows = append(rows, row)
	}
	return rows, nil
}

type sessions struct {
	mu     sync.RWMutex
	tokens map[string]struct{}
}

func (s *sessions) add() string {
	b := make([]byte, 16)
	if _, err := rand.Read(b); err != nil {
		panic(err)
	}
	token := hex.EncodeToString(b)
	s.mu.Lock()
	s.tokens[token] = struct{}{}
	s.mu.Unlock()
	return token
}

func (s *sessions) known(token string) bool {
	s.mu.RLock()
	_, ok := s.tokens[token]
	s.mu.RUnlock()
	return ok
}

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "address to listen on (loopback only)")
	gateway := flag.Bool("gateway", false, "decode the component's XML answer on every request")
	flag.Parse()

	gin.SetMode(gin.ReleaseMode)
	store := &sessions{tokens: map[string]struct{}{}}
	rows := articles()

	r := gin.New()
	r.Use(gin.Recovery())
	r.POST("/api/v4/auth/login", func(c *gin.Context) {
		c.JSON(http.StatusOK, envelope{Result: gin.H{"token": store.add()}})
	})
	api := r.Group("/api/v4", func(c *gin.Context) {
		if !store.known(c.GetHeader("token")) {
			c.AbortWithStatusJSON(http.StatusUnauthorized, envelope{Error: "token no valido"})
			return
		}
		c.Next()
	})
	if *gateway {
		answer := articlesXML()
		api.GET("/inventario/articulos", func(c *gin.Context) {
			decoded, err := decodeRows(answer)
			if err != nil {
				c.JSON(http.StatusInternalServerError, envelope{Error: err.Error()})
				return
			}
			c.JSON(http.StatusOK, envelope{Result: decoded})
		})
	} else {
		api.GET("/inventario/articulos", func(c *gin.Context) {
			c.JSON(http.StatusOK, envelope{Result: rows})
		})
	}

	listener, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	// The script reads the port from this line.
	fmt.Fprintf(os.Stdout, "listening %s\n", listener.Addr())
	log.Fatal(http.Serve(listener, r))
}
